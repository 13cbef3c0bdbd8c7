#pragma once
// Private to posekit/outputdata: the landmark lists of the face and texture
// records in their binary and text forms.

#include "posekit/outputdata/FaceLandmark.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ov::eod::detail {

/// The ids 800 to 899 of the face texture's own landmarks.
constexpr bool isTextureLandmarkId(std::int32_t id)
{
  return id >= 800 && id <= 899;
}

/// The count field and the landmarks: 4 + 24 · n bytes.
std::uint32_t landmarkFieldsSize(const LandmarkMap& landmarks);
/// The count, then every landmark in ascending id order.
void writeLandmarks(std::vector<char>& buffer, const LandmarkMap& landmarks);
/// Replaces the map with the landmarks at pos: a signed count, nothing for
/// one ≤ 0, else that many landmarks, a later one of an id replacing an
/// earlier one. They are read one by one, nothing reserved for the count, so
/// a count that lies stops at the end of the buffer.
void readLandmarks(const std::vector<char>& buffer, std::int32_t& pos, LandmarkMap& landmarks);

/// The landmark's face coordinates: false when the map lacks the id.
bool faceCoordinate(const LandmarkMap& landmarks, std::int32_t id, float& x, float& y, float& z);
/// The landmark's texture coordinates: false when the map lacks the id.
bool textureCoordinate(const LandmarkMap& landmarks, std::int32_t id, float& u, float& v);

/// The columns of the face records: "FLM_<id>_X", "_Y", "_Z" for every id of
/// landmarkIdsAll, then "FLM_<id>_U", "_V" for every id again.
void writeLandmarkColumnNames(std::ostream& out);
/// The values of those columns, 0 for a landmark that the map lacks.
void writeLandmarkValues(std::ostream& out, const LandmarkMap& landmarks);

} // namespace ov::eod::detail
