#pragma once
// Measures what the level-0 face detector model finds in a still image: the
// library's cascade run over the image's scales, the accepted windows grouped
// into detections, and the detections matched with reference boxes.
//
// Scales: level k is the image resized (linear, corner-aligned) to
// floor(size / 1.1^k) while the window fits. Every accepted window becomes a box
// in image pixels. Windows whose positions and sizes agree within 20 % of their
// size join one group (transitively); a group of at least 4 windows is a
// detection, its box the mean of its windows'. A reference box is found when a
// detection overlaps it with an intersection over union above 0.3, each
// detection matching at most one box.
//
// Reentrant: every call works on its own images.

#include "posekit/image/Image.h"
#include "posekit/learning/ImageClassificationCascade.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace posekit::level0recall {

/// An axis-aligned box in image pixels: x, y of its top-left edge, w x h.
struct Box
{
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  double centreX() const { return x + w / 2; }
  double centreY() const { return y + h / 2; }
};

double intersectionOverUnion(const Box& a, const Box& b);

/// One accepted window.
struct Window
{
  Box box;
  /// The window's reference point in image pixels: its result pixel mapped through the result's
  /// transform chain, as the face detector maps it (whole level pixels of translation).
  double reference_x = 0.0, reference_y = 0.0;
  /// Image pixels per level pixel.
  double scale = 1.0;
};

struct Detection
{
  Box box;
  double reference_x = 0.0, reference_y = 0.0;
  /// The mean of the windows' scales.
  double scale = 1.0;
  int windows = 0;
};

/// The level-0 model's cascade and search values.
struct Level0Model
{
  double roll_step_deg = 0.0;
  double depth_ratio = 0.0;
  ov::learning::cascade::ImageClassificationCascade cascade;
};

/// Reads the level-0 model stream with the face detector's reader (FaceDetectorModel.h); throws
/// the readers' errors.
Level0Model loadModel(const QByteArray& bytes);

/// One scale of an image: level k is the image resized to floor(size / 1.1^k).
struct Level
{
  ov::image::Image<ov::image::GRAY_8U> image;
  /// Image pixels per level pixel (the resize is corner-aligned).
  double scale_x = 1.0, scale_y = 1.0;
};

inline constexpr double kScaleStep = 1.1;

/// The levels of `gray` on which a window of `window` corners still has a window to classify
/// (level 0 is `gray` itself).
std::vector<Level> scaleLevels(const ov::image::Image<ov::image::GRAY_8U>& gray,
                               const ov::vector::iVector2& window);

/// The integral images of `image` with the squared integral that the cascade's rules pick by
/// its size (GRAY_64F above 32767 pixels, otherwise GRAY_32S, held as GRAY_64F then too: the
/// values are the same).
struct Integrals
{
  ov::image::Image<ov::image::GRAY_32S> sum;
  ov::image::Image<ov::image::GRAY_64F> squared64;
  ov::image::Image<ov::image::GRAY_32S> squared32;
  bool wide = false;
};
Integrals integrals(const ov::image::Image<ov::image::GRAY_8U>& image);

/// The library's classify of every window of `image`, normalised, into `result`.
void classify(const ov::learning::cascade::ImageClassificationCascade& cascade,
              const Integrals& integrals, ov::image::Image<ov::image::GRAY_8U>& result);

/// Every window of `gray` that the cascade accepts, over the scales. `windows_evaluated`
/// (or null) receives the number of windows classified.
std::vector<Window> acceptedWindows(const ov::learning::cascade::ImageClassificationCascade& cascade,
                                    const ov::image::Image<ov::image::GRAY_8U>& gray,
                                    std::int64_t* windows_evaluated = nullptr);

inline constexpr double kGroupTolerance = 0.2;
inline constexpr int kMinGroupSize = 4;
inline constexpr double kMatchIoU = 0.3;

/// Groups accepted windows into detections.
std::vector<Detection> groupWindows(const std::vector<Window>& windows);

/// `gray` turned by `degrees` (counter-clockwise as seen on screen) about its centre,
/// same size, linear interpolation, 0 outside.
ov::image::Image<ov::image::GRAY_8U> rotated(const ov::image::Image<ov::image::GRAY_8U>& gray,
                                             double degrees);

/// The detections of an image turned by `degrees` about its centre, their boxes moved back
/// into the unturned image (centres turned back, sizes kept).
std::vector<Detection> detect(const ov::learning::cascade::ImageClassificationCascade& cascade,
                              const ov::image::Image<ov::image::GRAY_8U>& gray,
                              double degrees = 0.0);

struct MatchResult
{
  int boxes = 0;
  int found = 0;
  /// Detections that match no box.
  int others = 0;
  /// found_by[i]: the detection matching box i, or -1.
  std::vector<int> found_by;
};

/// Matches detections with boxes, best overlaps first.
MatchResult match(const std::vector<Detection>& detections, const std::vector<Box>& boxes);

/// The reference boxes of a box file: "detection_N" lines, each followed by four corners as
/// "row column" lines. Throws std::runtime_error for another layout.
std::vector<Box> readBoxes(const QByteArray& text);

/// The folder that scripts/fetch-samples fills: ${XDG_CACHE_HOME:-$HOME/.cache}/posekit/samples.
std::string sampleFolder();

/// A PNG file as a grey image; throws the PNG reader's exceptions.
ov::image::Image<ov::image::GRAY_8U> loadGray(const std::string& path);

} // namespace posekit::level0recall
