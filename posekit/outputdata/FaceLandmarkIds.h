#pragma once
// The fixed groups of facial landmark ids that the face records, the
// trackers, the head model code and the C interface share, each in its fixed
// order. The order of landmarkIdsAll is the order of the face records' text
// columns.
//
// Threading: each list is built on the first call of its accessor, which may
// come from any number of threads at once; afterwards the lists are
// read-only.

#include <cstdint>
#include <vector>

namespace ov::eod {

/// 0 to 7.
const std::vector<std::int32_t>& landmarkIdsCore();
/// The outer lip points with the mouth corners: 4, 100, 101, 102, 5, 103, 104, 105.
const std::vector<std::int32_t>& landmarkIds100Group();
/// The inner lip points, 200 to 207.
const std::vector<std::int32_t>& landmarkIds200Group();
/// The 100 group followed by the 200 group.
const std::vector<std::int32_t>& landmarkIds100And200Groups();
/// Eyebrow points, 300 to 302.
const std::vector<std::int32_t>& landmarkIds300Group();
/// Eyebrow points, 400 to 402.
const std::vector<std::int32_t>& landmarkIds400Group();
/// 6, 7, 500, 501, 502, 503.
const std::vector<std::int32_t>& landmarkIds500Group();
/// 600 to 602.
const std::vector<std::int32_t>& landmarkIds600Group();
/// 700 to 702.
const std::vector<std::int32_t>& landmarkIds700Group();
/// The 38 landmarks of the text columns: 0 to 7, 100 to 105, 200 to 207, 700
/// to 702, 600 to 602, 400 to 402, 300 to 302, 500 to 503.
const std::vector<std::int32_t>& landmarkIdsAll();

} // namespace ov::eod
