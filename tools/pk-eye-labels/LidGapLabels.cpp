/*
 * Turns annotated eyelid vertices into counts of open, closed and between eyes for each source.
 * countEyeStates walks the files, their images and both eyes: lidGap gives a ratio or nothing,
 * eyeState sorts the ratio by the thresholds, and the split decides whether it is counted as
 * training or held-out. heldOutCanMeasure reads the finished counts.
 */
#include "LidGapLabels.h"

#include <cmath>

namespace posekit::eyelabels {

namespace {

struct EyeVertices
{
  int cornerA, cornerB, upper, lower;
};

constexpr std::array<EyeVertices, 2> kEyes{{{33, 133, 159, 145}, {362, 263, 386, 374}}};

double distance(const ov::vector::dVector2& a, const ov::vector::dVector2& b)
{
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

void count(StateCounts& counts, EyeState state)
{
  switch (state) {
  case EyeState::Open: ++counts.open; break;
  case EyeState::Closed: ++counts.closed; break;
  case EyeState::Between: ++counts.between; break;
  }
}

} // namespace

std::optional<double> lidGap(const landmarkdata::AnnotationFile& file,
                             const landmarkdata::AnnotatedImage& image, int eye)
{
  // at() throws for an eye other than 0 or 1; a negative one becomes a huge index and throws as
  // well.
  const EyeVertices& v = kEyes.at(static_cast<std::size_t>(eye));
  const auto a = file.vertex(image, v.cornerA);
  const auto b = file.vertex(image, v.cornerB);
  const auto upper = file.vertex(image, v.upper);
  const auto lower = file.vertex(image, v.lower);
  if (!a || !b || !upper || !lower)
    return std::nullopt;
  const double width = distance(*a, *b);
  // Written as a negation so that a NaN width is refused along with zero.
  if (!(width > 0.0))
    return std::nullopt;
  // Dividing by the width makes the gap independent of the face's size in the image: 12 pixels
  // over 40 give 0.30.
  return distance(*upper, *lower) / width;
}

EyeState eyeState(double gap, const LidGapThresholds& thresholds)
{
  if (gap >= thresholds.open)
    return EyeState::Open;
  if (gap <= thresholds.closed)
    return EyeState::Closed;
  return EyeState::Between;
}

std::vector<SourceCounts> countEyeStates(const landmarkdata::AnnotationSet& set,
                                         const LidGapThresholds& thresholds)
{
  std::vector<SourceCounts> result;
  for (const landmarkdata::AnnotationFile& file : set.files) {
    SourceCounts counts{file.source, {}, {}};
    for (const landmarkdata::AnnotatedImage& image : file.images) {
      for (int eye = 0; eye < 2; ++eye) {
        const std::optional<double> gap = lidGap(file, image, eye);
        // An eye without a gap enters no count, not even `between`.
        if (!gap)
          continue;
        count(set.split.isHeldOut(file.source, image.id) ? counts.heldOut : counts.training,
              eyeState(*gap, thresholds));
      }
    }
    // A source without a usable eye still gets its row, with zeros.
    result.push_back(counts);
  }
  return result;
}

bool heldOutCanMeasure(const std::vector<SourceCounts>& counts)
{
  for (const SourceCounts& c : counts)
    if (c.heldOut.closed > 0)
      return true;
  return false;
}

} // namespace posekit::eyelabels
