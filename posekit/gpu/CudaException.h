#pragma once
// The exception of the GPU layer and the names of the driver's result codes.

#include "posekit/foundation/InternalException.h"

namespace ov::cuda {

/// Every failure of the GPU layer that is not a contract check: code 1, a message
/// and the location of the throw.
class Exception : public ov::exception::InternalException
{
public:
  Exception(const ov::string::String& message, const ov::exception::SourceLocation& location);
  std::shared_ptr<ov::exception::InternalException> clone() const override;
  [[noreturn]] void rethrow() const override;
};

/// The driver's name of a result code ("CUDA_ERROR_OUT_OF_MEMORY"); any code
/// without a name gives "Unexpected/Invalid error code!".
const char* errorName(int result) noexcept;

/// Throws Exception "Unexpected CUDA error: " + errorName(result), located at the
/// line and file given, with an empty function name.
[[noreturn]] void throwUnexpectedError(int line, const char* file, int result);

} // namespace ov::cuda

/// Throws through ov::cuda::throwUnexpectedError unless the driver call succeeded.
#define OV_CUDA_CHECK(...)                                                                         \
  do {                                                                                             \
    const int ovCudaResult = static_cast<int>(__VA_ARGS__);                                        \
    if (ovCudaResult != 0) [[unlikely]]                                                            \
      ::ov::cuda::throwUnexpectedError(__LINE__, __FILE__, ovCudaResult);                          \
  } while (false)
