/*
 * Supplies fixed lists of landmark ids as references to vectors that are built on first use and
 * then live until the program ends. Groups may share ids with the core list, so joining them all
 * would produce duplicates.
 */
#include "posekit/outputdata/FaceLandmarkIds.h"

namespace ov::eod {

// Function-local statics: their one-time initialisation is thread-safe.

const std::vector<std::int32_t>& landmarkIdsCore()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds100Group()
{
  // Ids 4 and 5 also belong to the core list and stand in front of the three ids that follow each.
  static const std::vector<std::int32_t> ids{4, 100, 101, 102, 5, 103, 104, 105};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds200Group()
{
  static const std::vector<std::int32_t> ids{200, 201, 202, 203, 204, 205, 206, 207};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds100And200Groups()
{
  // Calling the group functions builds their lists first if needed; the result is 16 ids, the 100
  // group in front.
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> joined = landmarkIds100Group();
    const std::vector<std::int32_t>& inner = landmarkIds200Group();
    joined.insert(joined.end(), inner.begin(), inner.end());
    return joined;
  }();
  return ids;
}

const std::vector<std::int32_t>& landmarkIds300Group()
{
  static const std::vector<std::int32_t> ids{300, 301, 302};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds400Group()
{
  static const std::vector<std::int32_t> ids{400, 401, 402};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds500Group()
{
  static const std::vector<std::int32_t> ids{6, 7, 500, 501, 502, 503};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds600Group()
{
  static const std::vector<std::int32_t> ids{600, 601, 602};
  return ids;
}

const std::vector<std::int32_t>& landmarkIds700Group()
{
  static const std::vector<std::int32_t> ids{700, 701, 702};
  return ids;
}

const std::vector<std::int32_t>& landmarkIdsAll()
{
  // Holds 38 ids, with the shared 4 to 7 listed once. It is written out by hand, so an id added to
  // a group must be added here too, and it is not sorted: 700 comes before 600.
  static const std::vector<std::int32_t> ids{
      0,   1,   2,   3,   4,   5,   6,   7,   100, 101, 102, 103, 104, 105, 200, 201, 202, 203, 204,
      205, 206, 207, 700, 701, 702, 600, 601, 602, 400, 401, 402, 300, 301, 302, 500, 501, 502, 503};
  return ids;
}

} // namespace ov::eod
