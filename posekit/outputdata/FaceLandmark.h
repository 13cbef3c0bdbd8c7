#pragma once
// One facial landmark of the face records and the map of them, keyed by id.
//
// Binary form, 24 bytes: id (signed 32-bit), x, y, z, u, v (floats). x, y, z
// are the landmark's position in the face's own frame; u, v its position in
// the face texture. Ids are those of FaceLandmarkIds.h; the texture's own
// landmarks take 800 to 899.

#include <boost/container/flat_map.hpp>

#include <cstdint>

namespace ov::eod {

struct FaceLandmark
{
  std::int32_t id = 0;
  float x = 0;
  float y = 0;
  float z = 0;
  float u = 0;
  float v = 0;

  friend bool operator==(const FaceLandmark&, const FaceLandmark&) = default;
};

/// Landmarks by id, ascending; each entry's key equals its landmark's id.
/// Contiguous: a face holds a few dozen landmarks and is rebuilt every frame.
using LandmarkMap = boost::container::flat_map<std::int32_t, FaceLandmark>;

} // namespace ov::eod
