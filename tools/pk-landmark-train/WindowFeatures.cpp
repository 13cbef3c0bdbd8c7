#include "WindowFeatures.h"

#include <stdexcept>
#include <utility>

namespace posekit::landmarktrain {

namespace {

/// Cells across and down of each type.
constexpr std::array<std::pair<int, int>, 5> kCells{{{2, 1}, {1, 2}, {3, 1}, {2, 2}, {1, 3}}};

} // namespace

WindowFeature::WindowFeature(const cascadestream::Feature& f) : feature(f)
{
  const std::vector<int>& pattern = cascadestream::weightPattern(f.type);
  if (f.points.size() != pattern.size())
    throw std::invalid_argument("a feature's points do not match its type");
  count = static_cast<int>(pattern.size());
  for (int j = 0; j < count; ++j) {
    dx[j] = f.points[j][0];
    dy[j] = f.points[j][1];
    weights[j] = pattern[j];
  }
}

std::vector<WindowFeature> allFeatures(int cols, int rows)
{
  return everyNthFeature(cols, rows, 1);
}

std::vector<WindowFeature> everyNthFeature(int cols, int rows, int step)
{
  if (step < 1)
    throw std::invalid_argument("the feature step must be at least 1");
  std::vector<WindowFeature> features;
  long index = 0;
  for (int type = 0; type < 5; ++type) {
    const auto [across, down] = kCells[type];
    for (int ch = 1; down * ch <= rows - 1; ++ch)
      for (int cw = 1; across * cw <= cols - 1; ++cw)
        for (int y = 0; y + down * ch <= rows - 1; ++y)
          for (int x = 0; x + across * cw <= cols - 1; ++x, ++index)
            if (index % step == 0)
              features.emplace_back(cascadestream::Feature{
                  type, cascadestream::featurePoints(type, x, y, across * cw, down * ch)});
  }
  return features;
}

} // namespace posekit::landmarktrain
