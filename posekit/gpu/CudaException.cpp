/*
 * Turns the driver's numeric results into exceptions with readable text. OV_CUDA_CHECK passes a
 * non-zero result to throwUnexpectedError, which looks it up in errorName and throws Exception
 * with the caller's line and file. clone and rethrow let code that holds only a base pointer keep
 * the exception and throw it again with its own type.
 */
#include "posekit/gpu/CudaException.h"

namespace ov::cuda {

Exception::Exception(const ov::string::String& message,
                     const ov::exception::SourceLocation& location)
    : InternalException(location, 1, message)
{
}

std::shared_ptr<ov::exception::InternalException> Exception::clone() const
{
  return std::make_shared<Exception>(*this);
}

void Exception::rethrow() const
{
  // Names the derived type on purpose: throwing *this from the base class would cut the copy down
  // to the base.
  throw Exception(*this);
}

// Takes a plain int, to which the driver's enum converts, and returns string literals, so the
// pointer stays valid and nothing has to be freed.
const char* errorName(int result) noexcept
{
  switch (result) {
  case 0: return "CUDA_SUCCESS";
  case 1: return "CUDA_ERROR_INVALID_VALUE";
  case 2: return "CUDA_ERROR_OUT_OF_MEMORY";
  case 3: return "CUDA_ERROR_NOT_INITIALIZED";
  case 4: return "CUDA_ERROR_DEINITIALIZED";
  case 100: return "CUDA_ERROR_NO_DEVICE";
  case 101: return "CUDA_ERROR_INVALID_DEVICE";
  case 200: return "CUDA_ERROR_INVALID_IMAGE";
  case 201: return "CUDA_ERROR_INVALID_CONTEXT";
  case 202: return "CUDA_ERROR_CONTEXT_ALREADY_CURRENT";
  case 205: return "CUDA_ERROR_MAP_FAILED";
  case 206: return "CUDA_ERROR_UNMAP_FAILED";
  case 207: return "CUDA_ERROR_ARRAY_IS_MAPPED";
  case 208: return "CUDA_ERROR_ALREADY_MAPPED";
  case 209: return "CUDA_ERROR_NO_BINARY_FOR_GPU";
  case 210: return "CUDA_ERROR_ALREADY_ACQUIRED";
  case 211: return "CUDA_ERROR_NOT_MAPPED";
  case 212: return "CUDA_ERROR_NOT_MAPPED_AS_ARRAY";
  case 213: return "CUDA_ERROR_NOT_MAPPED_AS_POINTER";
  case 300: return "CUDA_ERROR_INVALID_SOURCE";
  case 301: return "CUDA_ERROR_FILE_NOT_FOUND";
  case 400: return "CUDA_ERROR_INVALID_HANDLE";
  case 500: return "CUDA_ERROR_NOT_FOUND";
  case 600: return "CUDA_ERROR_NOT_READY";
  case 700: return "CUDA_ERROR_LAUNCH_FAILED";
  case 701: return "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES";
  case 702: return "CUDA_ERROR_LAUNCH_TIMEOUT";
  case 703: return "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING";
  case 999: return "CUDA_ERROR_UNKNOWN";
  default: return "Unexpected/Invalid error code!";
  }
}

void throwUnexpectedError(int line, const char* file, int result)
{
  throw Exception(ov::string::String("Unexpected CUDA error: ") + ov::string::String(errorName(result)),
                  ov::exception::SourceLocation(line, ov::string::String(file), ov::string::String()));
}

} // namespace ov::cuda
