#pragma once
// The evaluator behind every ImageClassificationCascade: the cascade's stages
// flattened for four horizontally adjacent windows at a time with SSE2 (the
// x86-64 baseline, so there is no run-time check) or eight at a time with AVX2
// (where the processor has it), and a scalar twin that decides one window
// exactly as one lane does, for rows too narrow for a group of four.
//
// Built once from cascade data, it holds per stage one 16-byte aligned block of
// records, one per feature, in the feature order of convert (all 6-point
// features in stage order, then the 8-point ones, then the 9-point ones):
//   perceptron stage:   threshold × parity, parity (±1), positive label,
//                       negative label, weight (five floats)
//   response-bin stage: bin offset, bin scale, number of labels - 1, weight
//                       (four floats), the labels kept beside the block
// and the stage threshold, threshold × sum of weights as one single-precision
// product. At every call the features are turned into memory offsets for the
// integral image's line length (convert).
//
// One window at integral position (x, y), in both paths (every operation in
// single precision, in this order):
//   v    = variance(x, y), taken as 1 when <= 0
//   norm = 1 / (sqrt(v) × area), area = window columns × rows
//   per stage, h = 0, then per record in order:
//     f  = float(feature sum) × norm; the sum of weight × corner in wrapping
//          32-bit arithmetic, formed as shifts and additions of the pattern
//     perceptron: out = positive label when threshold × parity < f × parity,
//                 else negative label (a NaN f gives the negative label)
//     bins:       k = trunc(min(max((f - offset) × scale, 0), labels - 1)),
//                 a NaN position taken as 0; out = label k
//     h  = h + out × weight
//   the window is rejected at the first stage with h < threshold.
// So a window is decided alike in every column, and the four lanes of a group
// only leave the stage loop together.
//
// Thread safety: immutable after construction; classify only reads it and
// writes the caller's result image, so one evaluator serves any number of
// threads at once. A call allocates only its own small state (an entry per
// stage and per group of windows of a row).

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::memory {
template <class T, unsigned Alignment> class AlignedMemoryBlock;
} // namespace ov::memory

namespace ov::geom {
class iRect2D;
} // namespace ov::geom

namespace ov::image {
template <ImageCode C> class Image;
} // namespace ov::image

namespace ov::learning::classifier {
class StrongClassifier;
} // namespace ov::learning::classifier

namespace ov::learning::cascade {

class RectangleFeature;
struct ImageClassificationCascadeData;

namespace detail {
class StageSumRecorder;
struct CascadeScan;
} // namespace detail

class ImageClassificationCascadeSSE
{
public:
  /// The flattened form of one stage.
  struct SSEStageClassifier
  {
    /// One record per feature, in the order of convert.
    std::shared_ptr<ov::memory::AlignedMemoryBlock<float, 16>> parameters;
    /// threshold × sum of weights of the strong classifier.
    float threshold = 0.0f;
    /// Response-bin stages: the labels of record p at p. Empty for a perceptron stage, which
    /// is what marks one.
    std::vector<std::vector<float>> bin_classifications;
    /// The records as the four-lane path reads them, four 16-byte vectors a record, each
    /// value repeated for the four lanes: a perceptron's threshold × parity, parity, negative
    /// label × weight, and the bits in which positive label × weight differs from that (so a
    /// lane's weighted output is a bit selection; the products are those the twin forms); a
    /// response-bin record's four values.
    std::shared_ptr<ov::memory::AlignedMemoryBlock<float, 16>> lanes;
  };

  /// A feature converted for one integral-image line length: offset j = point j's y ×
  /// pixels_per_line + point j's x, weights as the feature's, and the feature's position in
  /// its stage.
  template <int N> struct RectEntry
  {
    std::int32_t offsets[N];
    std::int32_t weights[N];
    std::int32_t feature_index;
  };

  /// The converted form of one stage.
  struct CascadeStage
  {
    std::vector<RectEntry<6>> rect6;
    std::vector<RectEntry<8>> rect8;
    std::vector<RectEntry<9>> rect9;
    std::int32_t pixels_per_line = 0;
  };

  /// No stages.
  ImageClassificationCascadeSSE();
  /// Builds the evaluator of `data`: requires a window of at least 2 x 2 corners
  /// ("detail::windowIsUsable(data.window_size)"), then for each stage in order constructs its
  /// StrongClassifierOptimised (whose checks refuse an empty or mixed-type strong classifier),
  /// requires one feature per weak classifier ("detail::featuresMatchClassifiers(stage)") and
  /// every point inside the window ("detail::pointsInsideWindow(feature, data.window_size)"),
  /// and adds the stage (addStage, with its checks).
  explicit ImageClassificationCascadeSSE(const ImageClassificationCascadeData& data);
  ~ImageClassificationCascadeSSE();
  ImageClassificationCascadeSSE(const ImageClassificationCascadeSSE&) = delete;
  ImageClassificationCascadeSSE& operator=(const ImageClassificationCascadeSSE&) = delete;

  /// Appends the flattened form of one stage.
  /// - requires: "strong_classifier.numberOfWeakClassifiers()>0" and one feature per weak
  ///   classifier ("features.size() == strong_classifier.numberOfWeakClassifiers()");
  /// - requires the weight pattern of each feature's point count: "rect.weights().size()==6"
  ///   and "rect.weights()[0]==1" to "rect.weights()[5]==-1" for 6 points, likewise for 8
  ///   and 9 points (RectangleFeature.h);
  /// - throws ov::exception::LoadException "Rectangle type not supported" for another point
  ///   count, "Unknown weak classifier type" for a member type other than the three;
  /// - throws std::bad_cast for a member whose class is not the one its type names.
  void addStage(const ov::learning::classifier::StrongClassifier& strong_classifier,
                const std::vector<RectangleFeature>& features);

  /// Fills `cascade_stages` with one converted stage per stage of `data`, which must be the
  /// data this evaluator was built from, for an integral image of that line length.
  /// - requires: "pixels_per_line > 0";
  /// - throws ov::exception::LoadException "Rectangle type not supported" for a feature that
  ///   has not 6, 8 or 9 points.
  static void convert(std::int32_t pixels_per_line, const ImageClassificationCascadeData& data,
                      std::vector<CascadeStage>& cascade_stages);

  /// Evaluates the windows at (x, y), 0 <= x < result_size[0] and 0 <= y < result_size[1]:
  /// the widest lane path the processor has (eight lanes with AVX2, else four) over the
  /// largest multiple of its lane count, and over the last lane-count columns again for the
  /// rest, which decides the windows evaluated twice alike (each lane's arithmetic is the
  /// twin's); rows narrower than eight columns take four lanes, narrower than four the
  /// scalar twin. A rejected window writes 0 at result pixel (x + offset[0], y + offset[1]);
  /// other pixels keep their value.
  /// - check condition: "variance_image.size() == result_size";
  /// - requires: "cascade_stages.size() == _classifiers.size()", and cascade_stages converted
  ///   from this evaluator's data for `integral_image` (convert; each stage's line length and
  ///   record count are checked), window_size that data's window, the windows with their
  ///   window_size - 1 further corners inside the integral image and their result pixels
  ///   inside the result image.
  void classify(const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                const ov::vector::iVector2& offset, const ov::vector::iVector2& result_size,
                const ov::vector::iVector2& window_size,
                const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                const std::vector<CascadeStage>& cascade_stages,
                ov::image::Image<ov::image::GRAY_8U>& result) const;

  /// The four-lane path over the windows of columns 0 .. size[0] - 1 and rows 0 .. size[1] - 1.
  /// - requires: "size[0] % 4 == 0", the variance image holding those windows, and what
  ///   classify requires.
  /// `recorder` (a test seam) receives the stage sum of every lane not yet rejected.
  void classifySSE(const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                   const ov::vector::iVector2& offset, const ov::vector::iVector2& size,
                   const ov::vector::iVector2& window_size,
                   const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                   const std::vector<CascadeStage>& cascade_stages,
                   ov::image::Image<ov::image::GRAY_8U>& result,
                   detail::StageSumRecorder* recorder = nullptr) const;

  /// The eight-lane path, as classifySSE with eight lanes.
  /// - requires: "eightLanesAvailable()", "size[0] % 8 == 0" and what classifySSE requires.
  void classifyAVX2(const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                    const ov::vector::iVector2& offset, const ov::vector::iVector2& size,
                    const ov::vector::iVector2& window_size,
                    const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                    const std::vector<CascadeStage>& cascade_stages,
                    ov::image::Image<ov::image::GRAY_8U>& result,
                    detail::StageSumRecorder* recorder = nullptr) const;

  /// Whether this processor runs the eight-lane path (AVX2, as the foundation detects it).
  static bool eightLanesAvailable();

  /// The scalar twin over the windows of `windows`, row by row; decides every window as a lane
  /// of classifySSE does. Requires the variance image holding those windows and what classify
  /// requires. `recorder` as for classifySSE.
  void classifyScalar(const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                      const ov::vector::iVector2& offset, const ov::geom::iRect2D& windows,
                      const ov::vector::iVector2& window_size,
                      const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                      const std::vector<CascadeStage>& cascade_stages,
                      ov::image::Image<ov::image::GRAY_8U>& result,
                      detail::StageSumRecorder* recorder = nullptr) const;

  /// The feature values of the window at (x, y) for one stage: buffer[feature index] =
  /// float(feature sum) × norm, as both paths form them.
  /// - requires: "static_cast<unsigned int>(cascade_stage.pixels_per_line) ==
  ///   integral_image.stepBytes()/(integral_image.bitsPerPixel()>>3)"; the window inside the
  ///   integral image and `buffer` holding maxFeatures() floats (not checked).
  void computeCascadeStage(const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                           std::int32_t x, std::int32_t y, const CascadeStage& cascade_stage,
                           float norm, float* buffer) const;

  /// The largest number of features of any stage; 0 without stages.
  unsigned maxFeatures() const noexcept { return _max_features; }
  const std::vector<SSEStageClassifier>& classifiers() const noexcept { return _classifiers; }

private:
  detail::CascadeScan prepareScan(const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                   const ov::vector::iVector2& offset, const ov::geom::iRect2D& windows,
                   const ov::vector::iVector2& window_size,
                   const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                   const std::vector<CascadeStage>& cascade_stages,
                   ov::image::Image<ov::image::GRAY_8U>& result) const;
  // The path of `lanes` (4 or 8) lanes over `windows`, whose column count is a multiple of it.
  void classifyLanes(unsigned lanes, const ov::image::Image<ov::image::GRAY_32F>& variance_image,
                     const ov::vector::iVector2& offset, const ov::geom::iRect2D& windows,
                     const ov::vector::iVector2& window_size,
                     const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                     const std::vector<CascadeStage>& cascade_stages,
                     ov::image::Image<ov::image::GRAY_8U>& result,
                     detail::StageSumRecorder* recorder) const;

  unsigned _max_features = 0;
  std::vector<SSEStageClassifier> _classifiers;
};

} // namespace ov::learning::cascade
