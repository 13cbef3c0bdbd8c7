#pragma once
// Folder-private: contract checks and throw helpers of the numerics headers.
//
// The failure branches live out of line (NumericsErrors.cpp) so that the
// header templates pay one comparison per check and need no exception or
// string headers of the foundation.

#include <cstddef>

namespace ov::numerics::detail {

[[noreturn]] void failPrecondition(const char* expression, int line, const char* file,
                                   const char* function);
[[noreturn]] void failPostcondition(const char* expression, int line, const char* file,
                                    const char* function);
[[noreturn]] void failCheckcondition(const char* expression, int line, const char* file,
                                     const char* function);

// MatrixException (1051) with the given message, located in `function`.
[[noreturn]] void throwMatrixError(const char* message, int line, const char* file,
                                   const char* function);
// VectorException (1052) with the given message, located in `function`.
[[noreturn]] void throwVectorError(const char* message, int line, const char* file,
                                   const char* function);
// DivideByZeroException (1001) with the untitled message "Divide by zero".
[[noreturn]] void throwDivideByZero(int line, const char* file, const char* function);
// Check-condition exception "Unit norm error : " + deviation.
[[noreturn]] void throwUnitNormError(double deviation, int line, const char* file,
                                     const char* function);

} // namespace ov::numerics::detail

#define PK_NUM_FUNCTION __PRETTY_FUNCTION__

// Precondition with the condition's own text.
#define PK_NUM_REQUIRE(cond)                                                                       \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::numerics::detail::failPrecondition(#cond, __LINE__, __FILE__, PK_NUM_FUNCTION);        \
  } while (0)

// Precondition whose reported text differs from the tested expression (the
// alignment checks keep their historic text while testing with uintptr_t).
#define PK_NUM_REQUIRE_TEXT(cond, text)                                                            \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::numerics::detail::failPrecondition(text, __LINE__, __FILE__, PK_NUM_FUNCTION);         \
  } while (0)

#define PK_NUM_ENSURE(cond)                                                                        \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::numerics::detail::failPostcondition(#cond, __LINE__, __FILE__, PK_NUM_FUNCTION);       \
  } while (0)

// Postcondition whose reported text differs from the tested expression.
#define PK_NUM_ENSURE_TEXT(cond, text)                                                             \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::numerics::detail::failPostcondition(text, __LINE__, __FILE__, PK_NUM_FUNCTION);        \
  } while (0)

#define PK_NUM_CHECK(cond)                                                                         \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::numerics::detail::failCheckcondition(#cond, __LINE__, __FILE__, PK_NUM_FUNCTION);      \
  } while (0)

// An unconditional precondition failure with the text "false" (unknown axis,
// unknown rotation order).
#define PK_NUM_FAIL_FALSE()                                                                        \
  ::ov::numerics::detail::failPrecondition("false", __LINE__, __FILE__, PK_NUM_FUNCTION)
