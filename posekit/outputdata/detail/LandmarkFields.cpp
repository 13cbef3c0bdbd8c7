/*
 * Stores a landmark map as a count followed by items of equal size, and prints it as a fixed grid
 * of columns. Reading gathers the items in a plain sequence, sorts and thins it, and hands it to
 * the flat map in one step. The text form does not depend on which landmarks a map holds: names
 * and values both walk landmarkIdsAll, first for x, y, z and then for u, v, and the two walks must
 * stay alike to keep cells under their headings.
 */
#include "posekit/outputdata/detail/LandmarkFields.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/TextColumns.h"

#include <algorithm>
#include <string>

namespace ov::eod::detail {

namespace {

// The id and five coordinates at 4 bytes each.
constexpr std::uint32_t kLandmarkBytes = 24;

const std::vector<std::string>& landmarkColumnNames()
{
  // Built once on the first call. For ids 1 and 2 the names would run FLM_1_X, FLM_1_Y, FLM_1_Z,
  // FLM_2_X, FLM_2_Y, FLM_2_Z, FLM_1_U, FLM_1_V, FLM_2_U, FLM_2_V.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    const std::vector<std::int32_t>& ids = landmarkIdsAll();
    for (const char* axes : {"XYZ", "UV"})
      for (const std::int32_t id : ids)
        for (const char* axis = axes; *axis; ++axis)
          all.push_back("FLM_" + std::to_string(id) + "_" + *axis);
    return all;
  }();
  return names;
}

} // namespace

std::uint32_t landmarkFieldsSize(const LandmarkMap& landmarks)
{
  return 4 + kLandmarkBytes * static_cast<std::uint32_t>(landmarks.size());
}

void writeLandmarks(std::vector<char>& buffer, const LandmarkMap& landmarks)
{
  writeField(buffer, static_cast<std::int32_t>(landmarks.size()));
  for (const auto& [id, landmark] : landmarks) {
    // The id is taken from the landmark, not from the map key, so the two must agree for the map
    // to read back under the same keys.
    writeField(buffer, landmark.id);
    writeField(buffer, landmark.x);
    writeField(buffer, landmark.y);
    writeField(buffer, landmark.z);
    writeField(buffer, landmark.u);
    writeField(buffer, landmark.v);
  }
}

void readLandmarks(const std::vector<char>& buffer, std::int32_t& pos, LandmarkMap& landmarks)
{
  landmarks.clear();
  std::int32_t count = 0;
  readField(buffer, pos, count);
  // Read in stream order and sorted once: inserting each into the flat map
  // would cost quadratic time for a long stream in descending order.
  LandmarkMap::sequence_type read;
  // If the buffer ends early, readField throws and the map stays empty, since nothing has been
  // adopted yet.
  for (std::int32_t k = 0; k < count; ++k) {
    FaceLandmark landmark;
    readField(buffer, pos, landmark.id);
    readField(buffer, pos, landmark.x);
    readField(buffer, pos, landmark.y);
    readField(buffer, pos, landmark.z);
    readField(buffer, pos, landmark.u);
    readField(buffer, pos, landmark.v);
    read.emplace_back(landmark.id, landmark);
  }
  // The sort must be stable: it keeps equal ids in stream order, on which picking the last one
  // depends.
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal ids the last read stands.
  const auto last = std::unique(read.rbegin(), read.rend(),
                                [](const auto& a, const auto& b) { return a.first == b.first; });
  // Seen from the back, unique keeps the first of each run and packs the survivors towards the
  // end. Ids 1, 2, 2 leave 1 and the later 2 in the last two places; last.base() points at that 1,
  // and the leftover in front goes.
  read.erase(read.begin(), last.base());
  // The tag promises sorted input without duplicates, so the map takes the sequence over without
  // sorting it again.
  landmarks.adopt_sequence(boost::container::ordered_unique_range, std::move(read));
}

bool faceCoordinate(const LandmarkMap& landmarks, std::int32_t id, float& x, float& y, float& z)
{
  const auto found = landmarks.find(id);
  if (found == landmarks.end())
    return false;
  x = found->second.x;
  y = found->second.y;
  z = found->second.z;
  return true;
}

bool textureCoordinate(const LandmarkMap& landmarks, std::int32_t id, float& u, float& v)
{
  const auto found = landmarks.find(id);
  if (found == landmarks.end())
    return false;
  u = found->second.u;
  v = found->second.v;
  return true;
}

void writeLandmarkColumnNames(std::ostream& out)
{
  for (const std::string& name : landmarkColumnNames())
    writeColumnName(out, name.c_str());
}

void writeLandmarkValues(std::ostream& out, const LandmarkMap& landmarks)
{
  const std::vector<std::int32_t>& ids = landmarkIdsAll();
  // Declared outside the lambda so that the returned reference stays valid through both loops.
  const FaceLandmark absent;
  auto find = [&](std::int32_t id) -> const FaceLandmark& {
    const auto found = landmarks.find(id);
    return found == landmarks.end() ? absent : found->second;
  };
  for (const std::int32_t id : ids) {
    const FaceLandmark& landmark = find(id);
    writeValue(out, landmark.x);
    writeValue(out, landmark.y);
    writeValue(out, landmark.z);
  }
  for (const std::int32_t id : ids) {
    const FaceLandmark& landmark = find(id);
    writeValue(out, landmark.u);
    writeValue(out, landmark.v);
  }
}

} // namespace ov::eod::detail
