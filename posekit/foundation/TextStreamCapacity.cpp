/*
 * Measures the rest of a stream by seeking to its end and back.
 */
#include "posekit/foundation/TextStreamCapacity.h"

#include <istream>

namespace ov::io::detail {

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
  // At position 4 of a 10-character text this gives 6.
  return static_cast<std::int64_t>(end - here);
}

} // namespace ov::io::detail
