#pragma once
// The benchmark's set of movies, from a set file beside the labels:
//
//   pk-acquisition-set 1
//   heldout <label file> <face id> <name>   a person of the held-out set
//   named <label file> <face id> <name>     a photo with a budget of its own
//
// Label files are relative to the set file. Every held-out face gives one movie path at
// 640 × 480 and the same movie reduced to 320 × 240 and 160 × 120; its start depth (0.45,
// 0.6 or 0.8 m) and background (textured or plain) take turns along the list. Every named
// photo gives six 640 × 480 movies: both backgrounds at each start depth.

#include "AcquisitionCheck.h"

#include <string>
#include <vector>

namespace posekit::acquisition {

struct AcquisitionMovie
{
  MovieRecipe recipe;
  bool named = false;
};

/// - throws AcquisitionError naming the file and line for a line that breaks the layout or a
///   name used twice.
std::vector<AcquisitionMovie> readAcquisitionSet(const std::string& path);

/// The start depths the movies take turns with.
inline constexpr double kStartDepths[3] = {0.45, 0.6, 0.8};

} // namespace posekit::acquisition
