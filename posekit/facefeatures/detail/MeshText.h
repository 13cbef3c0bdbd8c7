#pragma once
// Checked reading of the mesh text formats: every count is tested against what the
// rest of the text can hold before anything is sized by it.

#include "posekit/foundation/SourceLocation.h"

#include <cstdint>
#include <istream>

namespace ov_ks_fsv2::kelp::detail {

/// Throws the LoadException "Cannot parse input file" located at `location`.
[[noreturn]] void throwCannotParse(const ov::exception::SourceLocation& location);

/// Reads a count of records of `numbers` numbers each; refuses (returns false for) a
/// failed read, a negative count, and one the rest of the text cannot hold (each
/// number takes a character and a separator).
bool readCount(std::istream& in, int numbers, std::int32_t& count);

/// Reads and drops one whole line.
void skipLine(std::istream& in);

} // namespace ov_ks_fsv2::kelp::detail
