// Folder-private: what the BLAS, LAPACK and IPP adaptors share: alignment
// checks with their historical message texts and the scratch blocks.
#pragma once

#include "posekit/numerics/detail/Contract.h"

#include <cstdint>

// The alignment precondition of every array handed to BLAS or LAPACK; the
// text keeps its historical form while the address is tested as uintptr_t.
#define PK_LINALG_REQUIRE_ALIGNED(p, name)                                                     \
  PK_NUM_REQUIRE_TEXT(::ov::linalg::detail::isAligned16(p),                                    \
                      "reinterpret_cast<int>(" name ")%16 == 0")

// The work-array rule: a workspace query may pass any pointer.
#define PK_LINALG_REQUIRE_WORK(work, lwork, wname, lname)                                      \
  PK_NUM_REQUIRE_TEXT((lwork) == -1 || ::ov::linalg::detail::isAligned16(work),                \
                      lname " == -1 || (" lname " != -1 && reinterpret_cast<int>(" wname       \
                            ")%16 == 0)")

namespace ov::linalg::detail {

// A null pointer counts as aligned.
inline bool isAligned16(const void* p) noexcept
{
  return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

// CBLAS transpose codes as the adaptors take them: anything but 111 counts as
// transposed and reaches CBLAS as 112 (114 would be "no transpose" there, and
// other values make CBLAS refuse the call without computing anything).
inline int cblasTranspose(int trans) noexcept
{
  return trans == 111 ? 111 : 112;
}

} // namespace ov::linalg::detail
