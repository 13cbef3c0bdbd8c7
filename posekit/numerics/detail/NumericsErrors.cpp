/*
 * Turns failed checks and numeric errors into exceptions. The three contract functions hand their
 * arguments on to the foundation's own throwers. The others build the exception here, wrapping the
 * C strings in the library's string type and packing line, file and function into one source
 * location.
 */
#include "posekit/numerics/detail/Contract.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"

#include <cstdio>

namespace ov::numerics::detail {

namespace {
// Keeps the line, file, function order of the callers, so the arguments pass straight through.
ov::exception::SourceLocation locationOf(int line, const char* file, const char* function)
{
  return ov::exception::SourceLocation(line, ov::string::String(file),
                                       ov::string::String(function));
}
} // namespace

void failPrecondition(const char* expression, int line, const char* file, const char* function)
{
  ov::debug::detail::throwPreconditionFailed(expression, line, file, function);
}

void failPostcondition(const char* expression, int line, const char* file, const char* function)
{
  ov::debug::detail::throwPostconditionFailed(expression, line, file, function);
}

void failCheckcondition(const char* expression, int line, const char* file, const char* function)
{
  ov::debug::detail::throwCheckconditionFailed(expression, line, file, function);
}

void throwMatrixError(const char* message, int line, const char* file, const char* function)
{
  throw ov::exception::MatrixException(ov::string::String(message),
                                       locationOf(line, file, function));
}

void throwVectorError(const char* message, int line, const char* file, const char* function)
{
  throw ov::exception::VectorException(ov::string::String(message),
                                       locationOf(line, file, function));
}

// Unlike the matrix and vector exceptions, this one takes its location first, then its error code
// and the text last.
void throwDivideByZero(int line, const char* file, const char* function)
{
  throw ov::exception::DivideByZeroException(locationOf(line, file, function),
                                             ov::exception::DivideByZeroException::errorCode,
                                             ov::string::String("Divide by zero"));
}

void throwUnitNormError(double deviation, int line, const char* file, const char* function)
{
  // Seventeen significant digits: enough to read back the same double.
  char digits[32];
  // The longest finite result, such as -1.2345678901234567e-308, has 24 characters, so 32 bytes
  // hold it with its terminator.
  std::snprintf(digits, sizeof digits, "%.17g", deviation);
  // A broken unit norm is reported as a check condition, with the measured deviation appended to
  // the text.
  throw ov::debug::detail::CheckconditionException(ov::string::String("Unit norm error : ") +
                                                       ov::string::String(digits),
                                                   locationOf(line, file, function));
}

} // namespace ov::numerics::detail
