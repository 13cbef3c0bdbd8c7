#pragma once
// What a face search adds to its results and how many it returns. Plain value.

#include <cstddef>
#include <cstdint>

namespace ov::facesearch {

struct FaceSearcherResultOptions
{
  /// Run the glasses classifier on every result.
  bool detect_glasses = true;
  /// Add and search the lip landmarks 100 to 105 and 200 to 207.
  bool define_lip_points = true;
  /// Add and search the eyebrow landmarks 300 to 302 and 400 to 402.
  bool define_eyebrow_points = true;
  /// At most this many results; 0 and 0xFFFFFFFF (-1 as the callers write it) set no limit.
  std::uint32_t max_faces = 0xFFFFFFFFu;

  /// How many of `available` results a search returns under max_faces.
  std::size_t resultCount(std::size_t available) const noexcept
  {
    if (max_faces == 0 || max_faces == 0xFFFFFFFFu || available <= max_faces)
      return available;
    return max_faces;
  }
};

} // namespace ov::facesearch
