#include "posekit/facefeatures/detail/MeshText.h"

#include "posekit/foundation/NamedExceptions.h"

#include <limits>
#include <string>

namespace ov_ks_fsv2::kelp::detail {

void throwCannotParse(const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException("Cannot parse input file", location);
}

std::int64_t remainingChars(std::istream& in)
{
  if (!in)
    return 0;
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1))
    return -1;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || !in)
    return -1;
  return static_cast<std::int64_t>(end - here);
}

bool readCount(std::istream& in, int numbers, std::int32_t& count)
{
  long long value = -1;
  if (!(in >> value) || value < 0 || value > std::numeric_limits<std::int32_t>::max())
    return false;
  const std::int64_t left = remainingChars(in);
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
