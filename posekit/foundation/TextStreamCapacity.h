#pragma once
// How much a text stream still holds, for readers that check a count of outside text
// against the rest of the text before they size anything by it.

#include <cstdint>
#include <iosfwd>

namespace ov::io::detail {

/// Characters left between the read position and the end of the stream; -1 when the
/// stream cannot tell (it cannot seek), 0 for a failed stream. The read position stays.
std::int64_t remainingChars(std::istream& in);

} // namespace ov::io::detail
