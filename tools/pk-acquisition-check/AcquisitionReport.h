#pragma once
// The benchmark's report: a line per movie, then the pooled figures of each movie size of
// the held-out set and of the named photos, beside their budgets.

#include "AcquisitionCheck.h"

#include <string>
#include <vector>

namespace posekit::acquisition {

/// Tracking must start by this frame (counted from 0).
inline constexpr int kStartByFrame = 10;

struct ScoredMovie
{
  MovieScore score;
  /// The movie's width, and whether it is of a named photo.
  int width = 0;
  bool named = false;
};

std::string reportText(const std::vector<ScoredMovie>& movies);

} // namespace posekit::acquisition
