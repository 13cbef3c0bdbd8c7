#pragma once
// Single numbers into and out of a byte buffer, most significant byte first.
//
// The functions know nothing of types: the caller passes the address of a
// value and its width (1, 2, 4 or 8 bytes), so integers of either sign, float
// and double travel as the bit pattern the caller's variable holds. There is
// no alignment requirement on the value's address.
//
// Misuse fails a precondition (ov::debug::detail::PreconditionException)
// before any byte moves, so after a failure the buffer, the read position and
// the destination are unchanged.
//
// Threading: no state of their own; a buffer that is appended to must not be
// used by another thread at the same time.

#include <cstdint>
#include <vector>

namespace ov::io::detail {

/// Appends num_bytes bytes of the value at b_ptr, most significant first.
/// requires: b_ptr not null; num_bytes is 1, 2, 4 or 8.
void appendNBytes(std::vector<std::uint8_t>& buffer, const void* b_ptr, unsigned int num_bytes);

/// Reads num_bytes bytes at read_pos into the value at b_ptr and advances
/// read_pos by num_bytes.
/// requires, checked in this order: read_pos < 2^31; read_pos + num_bytes
/// within the buffer; b_ptr not null; num_bytes is 1, 2, 4 or 8.
void readNBytes(const std::vector<std::uint8_t>& buffer, unsigned int& read_pos, void* b_ptr,
                unsigned int num_bytes);

} // namespace ov::io::detail
