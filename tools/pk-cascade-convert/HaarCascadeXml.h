#pragma once
// The boosted Haar cascades of the OpenCV XML format ("opencv-cascade-classifier",
// feature type HAAR, stage type BOOST), as far as the level-0 model needs them:
// stump stages over upright rectangle features.
//
// A feature is a weighted sum of two or three rectangles of a width x height
// window; a stump sends a window to its left leaf when the feature's value,
// normalised by the window's contrast, lies below its threshold, else to its
// right leaf; a stage rejects the window when the sum of its leaves lies
// below the stage threshold.
//
// The reader trusts nothing in the file: every count is checked against its
// list, every number parsed in full and range-checked, and the sizes of the
// lists are capped before they take room, so a hostile file gives a clear
// error and never a crash or a large allocation. Reentrant.

#include <QtCore/QByteArray>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::cascadeconvert {

/// A refused input: the message names what was refused and where (stage, weak classifier and
/// feature indices, all from 0).
class ConversionError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// The limits on what the reader takes.
inline constexpr int kMaxStages = 1000;
inline constexpr int kMaxFeatures = 100000; ///< also the cap on weak classifiers in all
inline constexpr int kMaxWindow = 126;      ///< so every corner fits the model's 8-bit points
inline constexpr int kMaxRectangles = 3;
inline constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;

struct HaarRectangle
{
  int x = 0, y = 0, w = 0, h = 0;
  double weight = 0.0;
};

struct HaarFeature
{
  std::vector<HaarRectangle> rectangles;
};

/// A stump: feature value < threshold gives `left`, otherwise `right`.
struct HaarStump
{
  int feature = 0;
  double threshold = 0.0;
  double left = 0.0;
  double right = 0.0;
};

struct HaarStage
{
  double threshold = 0.0;
  std::vector<HaarStump> stumps;
};

struct HaarCascade
{
  int width = 0;
  int height = 0;
  std::vector<HaarStage> stages;
  std::vector<HaarFeature> features;
};

/// Reads a cascade from the bytes of an XML file.
/// - ensures: window 1 .. kMaxWindow each way; every stage with as many stumps as it
///   announces; every stump's feature index inside the feature list; every rectangle of
///   positive size inside the window; every number finite;
/// - throws ConversionError for a malformed document, another format (the old one, LBP,
///   other stage types), a tilted feature, a tree of more than one split, or a value that
///   breaks the above.
HaarCascade readHaarCascade(const QByteArray& xml);

} // namespace posekit::cascadeconvert
