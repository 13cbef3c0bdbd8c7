// Folder-private: what the BLAS, LAPACK and IPP adaptors share: alignment
// checks with their historical message texts and the scratch blocks.
#pragma once

#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/numerics/detail/Contract.h"

#include <string>

namespace ov::exception {
struct SourceLocation;
}
namespace ov::lapack {
class LapackException;
}

// The alignment precondition of every array handed to BLAS or LAPACK; the
// text keeps its historical form while the address is tested as uintptr_t.
#define PK_LINALG_REQUIRE_ALIGNED(p, name)                                                         \
  PK_NUM_REQUIRE_TEXT(::ov::memory::isAligned16(p), "reinterpret_cast<int>(" name ")%16 == 0")

// The work-array rule: a workspace query may pass any pointer.
#define PK_LINALG_REQUIRE_WORK(work, lwork, wname, lname)                                          \
  PK_NUM_REQUIRE_TEXT((lwork) == -1 || ::ov::memory::isAligned16(work), lname                      \
                      " == -1 || (" lname " != -1 && reinterpret_cast<int>(" wname ")%16 == 0)")

namespace ov::linalg::detail {

// Throws ov::lapack::LapackException (2000, "Lapack error") with the message.
[[noreturn]] void throwLapack(const std::string& message, const ov::exception::SourceLocation& at);

// Reports a caught LAPACK failure as ov::exception::LinearAlgebraException:
// its message, code and trace with `at` appended, and the LAPACK exception
// as its cause.
[[noreturn]] void rethrowAsLinearAlgebra(const ov::lapack::LapackException& e,
                                         const ov::exception::SourceLocation& at);

// CBLAS transpose codes as the adaptors take them: anything but 111 counts as
// transposed and reaches CBLAS as 112 (114 would be "no transpose" there, and
// other values make CBLAS refuse the call without computing anything).
inline int cblasTranspose(int trans) noexcept
{
  return trans == 111 ? 111 : 112;
}

} // namespace ov::linalg::detail
