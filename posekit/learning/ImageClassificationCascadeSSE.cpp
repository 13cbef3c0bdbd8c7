/*
 * Evaluates a boosted detection cascade over many windows of an integral image. Building turns
 * each stage's weak classifiers into flat float records, sorted by feature kind (6, 8, then 9
 * points); convert turns the feature points into index offsets for one line length, sorted the
 * same way. Nothing but this shared order ties record p to its feature, so both must come from the
 * same data. classify picks a lane width, prepareScan checks images and stages, and the scans then
 * work on raw pointers. classifyScalar writes just the zeros of rejected windows, so the result
 * must hold the pass value beforehand.
 */
#include "posekit/learning/ImageClassificationCascadeSSE.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/Image.h"
#include "posekit/learning/ImageClassificationCascadeData.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/StrongClassifier.h"
#include "posekit/learning/StrongClassifierOptimised.h"
#include "posekit/learning/detail/CascadeDataChecks.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/numerics/AlignedMemoryBlock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

// A precondition whose reported text is the historic wording rather than the tested expression.
#define PK_CASCADE_PRECONDITION_TEXT(cond, text)                                                   \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::debug::detail::throwPreconditionFailed(text, __LINE__, __FILE__, __PRETTY_FUNCTION__); \
  } while (false)

namespace ov::learning::cascade {

using ov::image::GRAY_32F;
using ov::image::GRAY_32S;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::learning::classifier::Perceptron;
using ov::learning::classifier::ResponseBins;
using ov::learning::classifier::StrongClassifier;
using ov::learning::classifier::StrongClassifierOptimised;
namespace weakclassifier = ov::learning::classifier::weakclassifier;
using ov::geom::iRect2D;
using ov::vector::iVector2;

namespace {

// Strides of the scalar records. A perceptron record is threshold × parity, parity, positive
// label, negative label, weight; a bin record is offset, scale, last bin, weight, with its labels
// kept in bin_classifications. addStage writes these layouts, and perceptronStep, binStep and
// laneRecords read them by position.
constexpr unsigned kPerceptronRecordFloats = 5;
constexpr unsigned kBinRecordFloats = 4;

// The weights each point count must carry.
constexpr std::int32_t kWeights6[] = {1, -2, -1, 2, 1, -1};
constexpr std::int32_t kWeights8[] = {1, -3, -1, 3, 3, -1, -3, 1};
// The outer product of (1, -2, 1) with itself. Like the two patterns above, the weights add up to
// 0, so a constant added to all corners leaves the feature sum unchanged.
constexpr std::int32_t kWeights9[] = {1, -2, 1, -2, 4, -2, 1, -2, 1};

template <std::size_t N>
void requireWeights(const RectangleFeature& rect, const std::int32_t (&pattern)[N],
                    const char* size_text)
{
  // The count is tested first because the loop indexes the weights by the pattern's length.
  PK_CASCADE_PRECONDITION_TEXT(rect.weights().size() == N, size_text);
  for (std::size_t j = 0; j < N; ++j) {
    if (rect.weights()[j] != pattern[j]) [[unlikely]] {
      // Built on failure only; it names the element that differs, for example
      // "rect.weights()[1]==-2".
      const std::string text =
          "rect.weights()[" + std::to_string(j) + "]==" + std::to_string(pattern[j]);
      ::ov::debug::detail::throwPreconditionFailed(text.c_str(), __LINE__, __FILE__,
                                                   __PRETTY_FUNCTION__);
    }
  }
}

[[noreturn]] void throwRectangleTypeNotSupported(const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException(ov::string::String("Rectangle type not supported"), location);
}

// The number of labels - 1 as a float. Beyond 2^24 labels the conversion may round up, which
// would name a bin past the last; the next float below is then taken.
float lastBin(std::size_t label_count)
{
  // With 16777220 labels the last index is 16777219, which a float rounds to 16777220; the step
  // down gives 16777218, a bin that exists. The comparison is made in double, which holds both
  // values exactly.
  const std::size_t last = label_count - 1;
  float f = static_cast<float>(last);
  if (static_cast<double>(f) > static_cast<double>(last))
    f = std::nextafter(f, 0.0f);
  return f;
}

// The feature sum in wrapping 32-bit arithmetic, by the stored weights (which the build has
// compared with the patterns, so the four-lane path's shifts and additions give the same bits).
template <int N>
std::int32_t featureSum(const std::int32_t* base,
                        const ImageClassificationCascadeSSE::RectEntry<N>& e) noexcept
{
  // Unsigned arithmetic wraps where signed overflow would be undefined. Since all steps are exact
  // modulo 2^32, the result is right whenever the true feature sum fits 32 signed bits, even if
  // the integral values or partial sums have wrapped.
  std::uint32_t s = 0;
  for (int j = 0; j < N; ++j)
    s += static_cast<std::uint32_t>(base[e.offsets[j]]) * static_cast<std::uint32_t>(e.weights[j]);
  return static_cast<std::int32_t>(s);
}

// One lane's record steps (the four-lane path does the same per lane).
inline float perceptronStep(float h, float f, const float* r) noexcept
{
  // Multiplying both sides by the parity lets one comparison serve both directions. With threshold
  // 10 and parity -1 the record holds -10, and a feature value of 3 gives -10 < -3, so the
  // positive label is taken for values below the threshold. Equality and NaN take the negative
  // label.
  const float out = r[0] < f * r[1] ? r[2] : r[3];
  return h + out * r[4];
}

inline float binStep(float h, float f, const float* r, const std::vector<float>& labels) noexcept
{
  // With offset -1, scale 4 and last bin 7, a value of 0.3 lands at 5.2 and reads label 5, while a
  // value of 2 lands at 12 and is held to 7. Both limits must come before the cast: converting a
  // float outside the integer's range is undefined, and the label index is not checked again.
  float t = (f - r[0]) * r[1];
  t = t > 0.0f ? t : 0.0f; // a NaN position becomes 0, as the lanes' maximum makes it
  t = t < r[2] ? t : r[2];
  return h + labels[static_cast<std::size_t>(static_cast<std::int32_t>(t))] * r[3];
}

// The sum of one stage over its records in the order of convert: step(h, f, p) adds record p's
// output for feature value f.
template <class Step>
float stageSumOf(const std::int32_t* base, const ImageClassificationCascadeSSE::CascadeStage& stage,
                 float norm, Step step) noexcept
{
  float h = 0.0f;
  // The record index runs on through all three lists and is not reset between them, because
  // addStage numbers the records across the kinds. The order of additions also matters for the
  // last bits, as float sums depend on it.
  unsigned p = 0;
  for (const auto& e : stage.rect6)
    h = step(h, static_cast<float>(featureSum(base, e)) * norm, p++);
  for (const auto& e : stage.rect8)
    h = step(h, static_cast<float>(featureSum(base, e)) * norm, p++);
  for (const auto& e : stage.rect9)
    h = step(h, static_cast<float>(featureSum(base, e)) * norm, p++);
  return h;
}

float stageSum(const std::int32_t* base, const ImageClassificationCascadeSSE::CascadeStage& stage,
               const ImageClassificationCascadeSSE::SSEStageClassifier& classifier,
               float norm) noexcept
{
  const float* records = classifier.parameters->ptr();
  // An empty label list marks a perceptron stage. The mark is unambiguous because addStage refuses
  // a stage without members, so a bin stage has at least one list. The kind is chosen once per
  // stage rather than once per record.
  if (classifier.bin_classifications.empty())
    return stageSumOf(base, stage, norm, [records](float h, float f, unsigned p) {
      return perceptronStep(h, f, records + p * kPerceptronRecordFloats);
    });
  const std::vector<float>* labels = classifier.bin_classifications.data();
  return stageSumOf(base, stage, norm, [records, labels](float h, float f, unsigned p) {
    return binStep(h, f, records + p * kBinRecordFloats, labels[p]);
  });
}

// The four-lane form of a stage's records (see the header).
std::shared_ptr<ov::memory::AlignedMemoryBlock<float, 16>>
laneRecords(const ImageClassificationCascadeSSE::SSEStageClassifier& classifier, unsigned n)
{
  // Each record takes 16 floats: four fields, each repeated four times so that it can be loaded as
  // one vector. Field 1 of record 2, for instance, fills floats 36 to 39.
  auto lanes = std::make_shared<ov::memory::AlignedMemoryBlock<float, 16>>(n * 16);
  const bool perceptrons = classifier.bin_classifications.empty();
  for (unsigned p = 0; p < n; ++p) {
    float values[4];
    if (perceptrons) {
      const float* r = classifier.parameters->ptr() + p * kPerceptronRecordFloats;
      // The weight is multiplied into the labels here, which gives the same products as
      // perceptronStep forms later.
      const float positive = r[2] * r[4];
      const float negative = r[3] * r[4];
      values[0] = r[0];
      values[1] = r[1];
      values[2] = negative;
      // Holding negative and positive ^ negative allows a choice without a branch: negative ^
      // (mask & difference) is the positive output for a mask of all ones and the negative output
      // for a mask of zeros. The xor works on the bit patterns, not on the float values.
      values[3] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(positive) ^
                                       std::bit_cast<std::uint32_t>(negative));
    } else {
      std::copy_n(classifier.parameters->ptr() + p * kBinRecordFloats, 4, values);
    }
    for (unsigned field = 0; field < 4; ++field)
      std::fill_n(lanes->ptr() + p * 16 + field * 4, 4, values[field]);
  }
  return lanes;
}

std::int32_t linePixels(const Image<GRAY_32S>& integral_image)
{
  // The line length comes from the byte step and not from the image width, so offsets to lower
  // rows stay right when lines are padded. A step of 2560 bytes at 32 bits per pixel gives 640.
  return integral_image.stepBytes() / (integral_image.bitsPerPixel() >> 3);
}

} // namespace

ImageClassificationCascadeSSE::ImageClassificationCascadeSSE() = default;
ImageClassificationCascadeSSE::~ImageClassificationCascadeSSE() = default;

ImageClassificationCascadeSSE::ImageClassificationCascadeSSE(
    const ImageClassificationCascadeData& data)
{
  OV_PRECONDITION(detail::windowIsUsable(data.window_size));
  _classifiers.reserve(data.stages.size());
  // Stages are added in the order of the data, so _classifiers[s] belongs to data.stages[s];
  // convert keeps the same numbering.
  for (const ImageClassificationCascadeStage& stage : data.stages) {
    // Built for the checks of its constructor (members of one type, at least one); the
    // evaluation runs on the records of addStage.
    const StrongClassifierOptimised optimised(stage.strong_classifier);
    OV_PRECONDITION(detail::featuresMatchClassifiers(stage));
    for (const RectangleFeature& feature : stage.features)
      OV_PRECONDITION(detail::pointsInsideWindow(feature, data.window_size));
    addStage(stage.strong_classifier, stage.features);
  }
}

// Appends the records of one stage. Members are first grouped by point count, which fixes each
// one's record position, and are then written to that position in the layout of their classifier
// type. _classifiers grows only after everything that can refuse the stage has run, so a refused
// stage leaves no partial entry.
void ImageClassificationCascadeSSE::addStage(const StrongClassifier& strong_classifier,
                                             const std::vector<RectangleFeature>& features)
{
  PK_CASCADE_PRECONDITION_TEXT(strong_classifier.numberOfWeakClassifiers() > 0,
                               "strong_classifier.numberOfWeakClassifiers()>0");
  OV_PRECONDITION(features.size() == strong_classifier.numberOfWeakClassifiers());
  const unsigned n = strong_classifier.numberOfWeakClassifiers();
  // The first member decides the record layout for the whole stage. A member of an unrelated class
  // makes the reference cast further down throw std::bad_cast.
  const int type = strong_classifier.weakClassifier(0).first->classifierType();

  // Record position of each member: the 6-point features first, then the 8- and 9-point ones.
  std::vector<unsigned> order[3];
  // Members keep their relative order within a kind, as they do in convert; changing this in one
  // place alone would pair features with the wrong records.
  for (unsigned i = 0; i < n; ++i) {
    const RectangleFeature& rect = features[i];
    switch (rect.points().size()) {
    case 6:
      requireWeights(rect, kWeights6, "rect.weights().size()==6");
      order[0].push_back(i);
      break;
    case 8:
      requireWeights(rect, kWeights8, "rect.weights().size()==8");
      order[1].push_back(i);
      break;
    case 9:
      requireWeights(rect, kWeights9, "rect.weights().size()==9");
      order[2].push_back(i);
      break;
    default:
      throwRectangleTypeNotSupported(OV_SOURCE_LOCATION());
    }
  }
  // Inverts the grouping. Members with 9, 6, 8 and 6 points give the groups {1, 3}, {2} and {0},
  // hence the positions 3, 0, 2 and 1 for members 0 to 3.
  std::vector<unsigned> position(n);
  unsigned p = 0;
  for (const std::vector<unsigned>& kind : order)
    for (const unsigned i : kind)
      position[i] = p++;

  SSEStageClassifier classifier;
  // Both bin types are read through ResponseBins and share one record layout; their difference
  // does not matter from here on.
  if (type == weakclassifier::CONFIDENCE_BINS || type == weakclassifier::MAP_BINS) {
    classifier.parameters =
        std::make_shared<ov::memory::AlignedMemoryBlock<float, 16>>(n * kBinRecordFloats);
    classifier.bin_classifications.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      const auto& [wc, weight] = strong_classifier.weakClassifier(i);
      const auto& bins = dynamic_cast<const ResponseBins&>(*wc);
      float* r = classifier.parameters->ptr() + position[i] * kBinRecordFloats;
      r[0] = bins.binOffset();
      r[1] = bins.binScale();
      r[2] = lastBin(bins.binLabels().size());
      r[3] = weight;
      // Stored under the record position, not the member index, because binStep is handed
      // labels[p] for record p.
      classifier.bin_classifications[position[i]] = bins.binLabels();
    }
  } else if (type == weakclassifier::PERCEPTRON) {
    classifier.parameters =
        std::make_shared<ov::memory::AlignedMemoryBlock<float, 16>>(n * kPerceptronRecordFloats);
    for (unsigned i = 0; i < n; ++i) {
      const auto& [wc, weight] = strong_classifier.weakClassifier(i);
      const auto& perceptron = dynamic_cast<const Perceptron&>(*wc);
      const auto parity = static_cast<float>(perceptron.parity());
      float* r = classifier.parameters->ptr() + position[i] * kPerceptronRecordFloats;
      // The threshold carries the parity already, so the evaluation multiplies the feature value
      // alone.
      r[0] = perceptron.threshold() * parity;
      r[1] = parity;
      r[2] = perceptron.positiveLabel();
      r[3] = perceptron.negativeLabel();
      r[4] = weight;
    }
  } else {
    throw ov::exception::LoadException(ov::string::String("Unknown weak classifier type"),
                                       OV_SOURCE_LOCATION());
  }
  // Derived from the finished scalar records, so it must follow the filling of either branch.
  classifier.lanes = laneRecords(classifier, n);
  // Scaling the threshold by the weight sum spares a division per window: with threshold 0.5 and
  // weights adding up to 6, the weighted sum is compared with 3 directly.
  classifier.threshold = strong_classifier.threshold() * strong_classifier.sumOfWeights();
  _classifiers.push_back(std::move(classifier));
  _max_features = std::max(_max_features, n);
}

// Resolves every feature point to an index distance from the window's first corner. The result
// holds for one line length only and is reusable for all images that share it. Within each stage
// the entries are grouped as addStage groups its records.
void ImageClassificationCascadeSSE::convert(std::int32_t pixels_per_line,
                                            const ImageClassificationCascadeData& data,
                                            std::vector<CascadeStage>& cascade_stages)
{
  OV_PRECONDITION(pixels_per_line > 0);
  // Clearing first matters when the caller reuses the vector: resize alone would keep old stages,
  // and the entries below would be appended to theirs.
  cascade_stages.clear();
  cascade_stages.resize(data.stages.size());
  const auto fill = [pixels_per_line](const RectangleFeature& rect, std::int32_t index,
                                      auto& entry) {
    for (std::size_t j = 0; j < rect.points().size(); ++j) {
      const RectangleFeature::Point& point = rect.points()[j];
      // Point (3, 2) on lines of 640 pixels becomes 2 × 640 + 3 = 1283. The product is formed in
      // 64 bits so that the next check can notice an offset that 32 bits cannot hold.
      const std::int64_t offset = std::int64_t{point[1]} * pixels_per_line + point[0];
      OV_PRECONDITION(offset == static_cast<std::int32_t>(offset));
      entry.offsets[j] = static_cast<std::int32_t>(offset);
      // A weight list shorter than the points reaches no evaluation: the build refuses it.
      entry.weights[j] = j < rect.weights().size() ? rect.weights()[j] : 0;
    }
    // Grouping loses the member order; this index keeps it for computeCascadeStage.
    entry.feature_index = index;
  };
  for (std::size_t s = 0; s < data.stages.size(); ++s) {
    CascadeStage& stage = cascade_stages[s];
    stage.pixels_per_line = pixels_per_line;
    const std::vector<RectangleFeature>& features = data.stages[s].features;
    // Counted by number of points, just to reserve the lists. Sizes above 9 share the last slot,
    // which at worst reserves too much before the switch below refuses them.
    std::size_t counts[10] = {};
    for (const RectangleFeature& feature : features)
      ++counts[std::min<std::size_t>(feature.points().size(), 9)];
    stage.rect6.reserve(counts[6]);
    stage.rect8.reserve(counts[8]);
    stage.rect9.reserve(counts[9]);
    for (std::size_t i = 0; i < features.size(); ++i) {
      const auto index = static_cast<std::int32_t>(i);
      switch (features[i].points().size()) {
      case 6:
        fill(features[i], index, stage.rect6.emplace_back());
        break;
      case 8:
        fill(features[i], index, stage.rect8.emplace_back());
        break;
      case 9:
        fill(features[i], index, stage.rect9.emplace_back());
        break;
      default:
        throwRectangleTypeNotSupported(OV_SOURCE_LOCATION());
      }
    }
  }
}

// Checks stages and images together and returns the raw pointers a scan runs on. The scans index
// without bounds tests, so every rectangle they touch is checked here, before a pixel is read or
// written.
detail::CascadeScan ImageClassificationCascadeSSE::prepareScan(
    const Image<GRAY_32F>& variance_image, const iVector2& offset, const iRect2D& windows,
    const iVector2& window_size, const Image<GRAY_32S>& integral_image,
    const std::vector<CascadeStage>& cascade_stages, Image<GRAY_8U>& result) const
{
  OV_PRECONDITION(cascade_stages.size() == _classifiers.size());
  const std::int32_t pixels_per_line = linePixels(integral_image);
  for (std::size_t stage = 0; stage < cascade_stages.size(); ++stage) {
    const CascadeStage& converted = cascade_stages[stage];
    const SSEStageClassifier& classifier = _classifiers[stage];
    PK_CASCADE_PRECONDITION_TEXT(
        converted.pixels_per_line == pixels_per_line,
        "static_cast<unsigned int>(cascade_stage.pixels_per_line) == "
        "integral_image.stepBytes()/(integral_image.bitsPerPixel()>>3)");
    // Both sides must describe the same number of features, otherwise the running record index
    // would leave the parameter block or the label lists.
    const std::size_t records =
        converted.rect6.size() + converted.rect8.size() + converted.rect9.size();
    if (classifier.bin_classifications.empty()) {
      OV_PRECONDITION(classifier.parameters->size() == records * kPerceptronRecordFloats);
    } else {
      PK_CASCADE_PRECONDITION_TEXT(
          classifier.bin_classifications.size() == records,
          "classifier.bin_classifications.size() == "
          "cascade_stages[stage].rect6.size()+cascade_stages[stage].rect8.size()+"
          "cascade_stages[stage].rect9.size()");
    }
  }
  OV_PRECONDITION(window_size[0] > 0 && window_size[1] > 0);
  // The last window still reads window_size - 1 corners beyond its own position: 100 × 80 windows
  // of 20 × 20 corners starting at (0, 0) need an integral image of at least 119 × 99.
  OV_PRECONDITION(integral_image.rect().contains(iRect2D(windows.x(), windows.y(),
                                                         windows.cols() + window_size[0] - 1,
                                                         windows.rows() + window_size[1] - 1)));
  // Variances are looked up at the window position itself; only the result is shifted by the
  // offset.
  OV_PRECONDITION(variance_image.rect().contains(windows));
  OV_PRECONDITION(result.rect().contains(
      iRect2D(windows.x() + offset[0], windows.y() + offset[1], windows.cols(), windows.rows())));
  // The result pointer already includes the offset, so a scan addresses variance, integral and
  // result with the same window coordinates. With offset (9, 9), window (0, 0) writes result pixel
  // (9, 9). The area counts corners: 400 for a 20 × 20 window.
  return detail::CascadeScan{reinterpret_cast<const std::int32_t*>(integral_image.rowPointer(0)),
              pixels_per_line,
              variance_image.rowPointer(0),
              variance_image.stepBytes(),
              result.rowPointer(offset[1]) + offset[0],
              result.stepBytes(),
              static_cast<float>(window_size[0] * window_size[1]),
              windows};
}

void ImageClassificationCascadeSSE::classify(const Image<GRAY_32F>& variance_image,
                                             const iVector2& offset, const iVector2& result_size,
                                             const iVector2& window_size,
                                             const Image<GRAY_32S>& integral_image,
                                             const std::vector<CascadeStage>& cascade_stages,
                                             Image<GRAY_8U>& result) const
{
  // Tested before the early return, so a size mismatch is reported even when there are no windows.
  OV_CHECKCONDITION(variance_image.size() == result_size);
  OV_PRECONDITION(cascade_stages.size() == _classifiers.size());
  const std::int32_t cols = result_size[0];
  const std::int32_t rows = result_size[1];
  if (cols <= 0 || rows <= 0)
    return;
  // Eight lanes are taken only from 8 columns on, so narrower images can still use four. The
  // scalar path is therefore left with 1 to 3 columns.
  const std::int32_t lanes = cols >= 8 && eightLanesAvailable() ? 8 : 4;
  if (cols < lanes) {
    classifyScalar(variance_image, offset, iRect2D(0, 0, cols, rows), window_size, integral_image,
                   cascade_stages, result);
    return;
  }
  // With 21 columns and eight lanes the body covers columns 0 to 15 and the last group starts at
  // 13, deciding 13 to 15 a second time. That is harmless because the decision does not depend on
  // the result image. No recorder is passed, since these windows are visited twice.
  const std::int32_t body = cols - cols % lanes;
  const auto run = [&](std::int32_t x, std::int32_t width) {
    classifyLanes(static_cast<unsigned>(lanes), variance_image, offset, iRect2D(x, 0, width, rows),
                  window_size, integral_image, cascade_stages, result, nullptr);
  };
  run(0, body);
  // The last group again, overlapping the body: its windows there are decided as before.
  if (body < cols)
    run(cols - lanes, lanes);
}

void ImageClassificationCascadeSSE::classifySSE(const Image<GRAY_32F>& variance_image,
                                                const iVector2& offset, const iVector2& size,
                                                const iVector2& window_size,
                                                const Image<GRAY_32S>& integral_image,
                                                const std::vector<CascadeStage>& cascade_stages,
                                                Image<GRAY_8U>& result,
                                                detail::StageSumRecorder* recorder) const
{
  OV_PRECONDITION(cascade_stages.size() == _classifiers.size());
  // There is no overlapping last group here, so the width must divide evenly into lanes. A width
  // of 0 passes this test and is sorted out by the next one.
  OV_PRECONDITION(size[0] % 4 == 0);
  if (size[0] > 0 && size[1] > 0)
    classifyLanes(4, variance_image, offset, iRect2D(0, 0, size[0], size[1]), window_size,
                  integral_image, cascade_stages, result, recorder);
}

void ImageClassificationCascadeSSE::classifyAVX2(const Image<GRAY_32F>& variance_image,
                                                 const iVector2& offset, const iVector2& size,
                                                 const iVector2& window_size,
                                                 const Image<GRAY_32S>& integral_image,
                                                 const std::vector<CascadeStage>& cascade_stages,
                                                 Image<GRAY_8U>& result,
                                                 detail::StageSumRecorder* recorder) const
{
  // Must hold before the scan starts: AVX2 instructions fault on a processor that lacks them.
  OV_PRECONDITION(eightLanesAvailable());
  OV_PRECONDITION(cascade_stages.size() == _classifiers.size());
  OV_PRECONDITION(size[0] % 8 == 0);
  if (size[0] > 0 && size[1] > 0)
    classifyLanes(8, variance_image, offset, iRect2D(0, 0, size[0], size[1]), window_size,
                  integral_image, cascade_stages, result, recorder);
}

bool ImageClassificationCascadeSSE::eightLanesAvailable()
{
  // A function-local static is initialised once, even when several threads arrive together, so the
  // processor is queried a single time.
  static const bool available =
      ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::AVX2);
  return available;
}

void ImageClassificationCascadeSSE::classifyLanes(unsigned lanes,
                                                  const Image<GRAY_32F>& variance_image,
                                                  const iVector2& offset, const iRect2D& windows,
                                                  const iVector2& window_size,
                                                  const Image<GRAY_32S>& integral_image,
                                                  const std::vector<CascadeStage>& cascade_stages,
                                                  Image<GRAY_8U>& result,
                                                  detail::StageSumRecorder* recorder) const
{
  // prepareScan has to come first: it checks that both stage lists are equally long, which
  // cascadeStageViews takes for granted. The scan and the views point into the images, the
  // converted stages and _classifiers, and are used only within this call.
  const detail::CascadeScan scan = prepareScan(variance_image, offset, windows, window_size,
                                               integral_image, cascade_stages, result);
  const std::vector<detail::CascadeStageView> stages =
      detail::cascadeStageViews(_classifiers, cascade_stages);
  if (lanes == 8)
    detail::scanEightLanes(scan, stages, recorder);
  else
    detail::scanFourLanes(scan, stages, recorder);
}

namespace detail {

std::vector<CascadeStageView>
cascadeStageViews(const std::vector<ImageClassificationCascadeSSE::SSEStageClassifier>& classifiers,
                  const std::vector<ImageClassificationCascadeSSE::CascadeStage>& cascade_stages)
{
  std::vector<CascadeStageView> stages(classifiers.size());
  for (std::size_t s = 0; s < stages.size(); ++s) {
    const ImageClassificationCascadeSSE::CascadeStage& c = cascade_stages[s];
    const ImageClassificationCascadeSSE::SSEStageClassifier& classifier = classifiers[s];
    // Each feature list becomes a begin and end pointer, equal for an empty list. A null label
    // pointer marks a perceptron stage. The values are given by position, so they must follow the
    // field order of CascadeStageView.
    stages[s] = {c.rect6.data(),
                 c.rect6.data() + c.rect6.size(),
                 c.rect8.data(),
                 c.rect8.data() + c.rect8.size(),
                 c.rect9.data(),
                 c.rect9.data() + c.rect9.size(),
                 classifier.lanes->ptr(),
                 classifier.bin_classifications.empty() ? nullptr
                                                        : classifier.bin_classifications.data(),
                 classifier.threshold};
  }
  return stages;
}

} // namespace detail

// Decides windows one at a time, and is the plain form of the rule the lanes follow. A window is
// dropped at the first stage whose sum is below the threshold; one that gets through all stages
// leaves its result pixel untouched.
void ImageClassificationCascadeSSE::classifyScalar(const Image<GRAY_32F>& variance_image,
                                                   const iVector2& offset, const iRect2D& windows,
                                                   const iVector2& window_size,
                                                   const Image<GRAY_32S>& integral_image,
                                                   const std::vector<CascadeStage>& cascade_stages,
                                                   Image<GRAY_8U>& result,
                                                   detail::StageSumRecorder* recorder) const
{
  // No windows means nothing to check either: this returns before the preconditions of
  // prepareScan.
  if (windows.isEmpty())
    return;
  const detail::CascadeScan scan = prepareScan(variance_image, offset, windows, window_size, integral_image,
                                cascade_stages, result);
  for (std::int32_t y = windows.y(); y < windows.y() + windows.rows(); ++y) {
    const float* variance = scan.varianceRow(y);
    unsigned char* out = scan.resultRow(y);
    for (std::int32_t x = windows.x(); x < windows.x() + windows.cols(); ++x) {
      const float v = variance[x] <= 0.0f ? 1.0f : variance[x];
      // One factor turns raw feature sums into normalised ones. A variance of 400 and an area of
      // 400 give 1 / (20 × 400) = 0.000125, so a feature sum of 1600 becomes 0.2. The replacement
      // of variances <= 0 above keeps the root real and the divisor away from zero.
      const float norm = 1.0f / (std::sqrt(v) * scan.area);
      const std::int32_t* base = scan.integralAt(x, y);
      for (std::size_t s = 0; s < _classifiers.size(); ++s) {
        const float h = stageSum(base, cascade_stages[s], _classifiers[s], norm);
        // Recorded before the threshold test, so the sum that rejects a window is recorded as
        // well.
        if (recorder != nullptr) [[unlikely]]
          recorder->record(x, y, static_cast<unsigned>(s), h);
        // A sum equal to the threshold passes. After a rejection the remaining stages are not
        // evaluated for this window, so the order of stages affects the cost but not the outcome.
        if (h < _classifiers[s].threshold) {
          out[x] = 0;
          break;
        }
      }
    }
  }
}

// Writes the normalised feature values of one stage for the window at (x, y), without classifying
// them. The caller provides the norm, a buffer with room for every feature of the stage, and a
// position whose window lies inside the integral image; only the line length is checked here.
void ImageClassificationCascadeSSE::computeCascadeStage(const Image<GRAY_32S>& integral_image,
                                                        std::int32_t x, std::int32_t y,
                                                        const CascadeStage& cascade_stage,
                                                        float norm, float* buffer) const
{
  PK_CASCADE_PRECONDITION_TEXT(
      static_cast<unsigned int>(cascade_stage.pixels_per_line) ==
          static_cast<unsigned int>(linePixels(integral_image)),
      "static_cast<unsigned int>(cascade_stage.pixels_per_line) == "
      "integral_image.stepBytes()/(integral_image.bitsPerPixel()>>3)");
  const std::int32_t* base =
      reinterpret_cast<const std::int32_t*>(integral_image.rowPointer(y)) + x;
  // Values go to the feature's index in the stage data, not to its record position. The three
  // lists made by convert together hold each index once, so every slot of the stage is filled.
  for (const auto& e : cascade_stage.rect6)
    buffer[e.feature_index] = static_cast<float>(featureSum(base, e)) * norm;
  for (const auto& e : cascade_stage.rect8)
    buffer[e.feature_index] = static_cast<float>(featureSum(base, e)) * norm;
  for (const auto& e : cascade_stage.rect9)
    buffer[e.feature_index] = static_cast<float>(featureSum(base, e)) * norm;
}

} // namespace ov::learning::cascade
