/*
 * Helpers for parsing text that refuse bad input by exception or by a false return, with count
 * written only after all checks pass.
 */
#include "posekit/facefeatures/detail/MeshText.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/TextStreamCapacity.h"

#include <limits>
#include <string>

namespace ov_ks_fsv2::kelp::detail {

void throwCannotParse(const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException("Cannot parse input file", location);
}

bool readCount(std::istream& in, int numbers, std::int32_t& count)
{
  long long value = -1;
  if (!(in >> value) || value < 0 || value > std::numeric_limits<std::int32_t>::max())
    return false;
  // With numbers = 3, a count of 2 needs 11 characters: 12 > 11 + 1 is false, so it passes, while
  // 10 left refuse it. A negative left skips the test.
  const std::int64_t left = ov::io::detail::remainingChars(in);
  // The last number of the text needs no separator after it.
  if (left >= 0 && value > 0 && value * 2 * numbers > left + 1)
    return false;
  count = static_cast<std::int32_t>(value);
  return true;
}

void skipLine(std::istream& in)
{
  std::string line;
  std::getline(in, line);
}

} // namespace ov_ks_fsv2::kelp::detail
