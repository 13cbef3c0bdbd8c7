/*
 * Judges how open an eye is from a gray image and the eye's two corners. classifyEye cuts out the
 * eye image and passes it to computeEyeOutputs, which builds a weight mask and a normalised float
 * image, has the inherited extractor turn them into one feature vector and runs three models on
 * it. Mask, float image and features are members that the next eye overwrites, so they must be
 * read before another call.
 */
#include "posekit/facetrackers/EyeClosureClassifierV2.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/EyeImageWarp.h"
#include "posekit/facetrackers/EyeModelResource.h"
#include "posekit/image/proto/ConvolutionUtilities.h"
#include "posekit/imagetransform/Mirror.h"
#include "posekit/learning/ModelStreamHeader.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <cmath>
#include <numbers>

namespace EyeTrackerPack {

namespace {

using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;

const std::vector<int> kSiftCellSelection{1, 3, 4, 5, 7};
constexpr int kBlurTaps = 5;
constexpr unsigned kBlurBorder = (kBlurTaps - 1) / 2;
constexpr int kReflectionLevel = 230;
// One 3 x 3 erosion spreads a zero by one pixel, so three turn a lone bright pixel well inside the
// image into a 7 x 7 hole.
constexpr int kReflectionErosions = 3;

template <class Model> void readModel(QFile& file, Model& model)
{
  QDataStream stream(&file);
  // The version has to be set before the first read, because QDataStream decodes data according to
  // it.
  ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion(stream);
  stream >> model;
  file.close();
}

float* floatRow(Image<GRAY_32F>& image, std::int32_t y)
{
  return reinterpret_cast<float*>(image.rowPointer(y));
}

void fill(Image<GRAY_32F>& image, float value)
{
  for (std::int32_t y = 0; y < image.rows(); ++y) {
    float* row = floatRow(image, y);
    std::fill(row, row + image.cols(), value);
  }
}

} // namespace

// The checks stand in the constructor itself, so that their locations name it.
EyeClosureClassifierV2::EyeClosureClassifierV2()
    : SIFTFeatureExtractorV2(eyeImageSize(), kSiftCellSelection, 1), _mask(eyeImageSize()),
      _work(eyeImageSize()), _features(descriptorSize())
{
  registerEyeModelResource();
  {
    QFile file(eyeModelFilePath(QLatin1String(kEyeModelBinaryFile)));
    DEBUG_CONDITION(file.exists());
    DEBUG_CONDITION(file.open(QIODevice::ReadOnly));
    readModel(file, _binary);
  }
  {
    QFile file(eyeModelFilePath(QLatin1String(kEyeModelRegressionFile)));
    DEBUG_CONDITION(file.exists());
    DEBUG_CONDITION(file.open(QIODevice::ReadOnly));
    readModel(file, _regression);
  }
  {
    QFile file(eyeModelFilePath(QLatin1String(kEyeModelConfidenceFile)));
    DEBUG_CONDITION(file.exists());
    DEBUG_CONDITION(file.open(QIODevice::ReadOnly));
    readModel(file, _confidence);
  }
}

EyeClosureClassifierV2::~EyeClosureClassifierV2() = default;

bool EyeClosureClassifierV2::classifyEye(bool remove_reflections, bool blur_mask,
                                         bool normalised_histograms, bool mirror,
                                         const Image<GRAY_8U>& gray, const ov::vector::dVector2& a,
                                         const ov::vector::dVector2& b, Image<GRAY_8U>& eye_image,
                                         bool& warped, EyeJudgement& judgement)
{
  // warpEyeImage requires a destination of exactly eyeImageSize(), so the resize comes first. The
  // caller's image is therefore resized even when this method returns false.
  eye_image.resize(eyeImageSize());
  const ov::vector::dVector2 pa = gray.p_from_l(a);
  const ov::vector::dVector2 pb = gray.p_from_l(b);
  const ov::vector::fVector2 corner_a(static_cast<float>(pa[0]), static_cast<float>(pa[1]));
  const ov::vector::fVector2 corner_b(static_cast<float>(pb[0]), static_cast<float>(pb[1]));
  // This also refuses coinciding and non-finite corners, for which the warp is undefined.
  // Returning here leaves warped at the caller's value, so the caller has to initialise it.
  if (!isEyeImageRectInside(corner_a, corner_b, gray))
    return false;
  warped = warpEyeImage(corner_a, corner_b, gray, eye_image, ov::image::ops::INTERPOLATION_LINEAR);
  if (!warped)
    return false;
  computeEyeOutputs(remove_reflections, blur_mask, normalised_histograms, mirror, eye_image,
                    judgement);
  return true;
}

void EyeClosureClassifierV2::computeEyeOutputs(bool remove_reflections, bool blur_mask,
                                               bool normalised_histograms, bool mirror,
                                               Image<GRAY_8U>& eye_image, EyeJudgement& judgement)
{
  // Mirroring is done in place before the mask is made, so that mask and features share one
  // orientation. The caller gets the mirrored image back.
  if (mirror)
    ov::image::ops::geom::mirror(eye_image, ov::image::ops::geom::AxisDir::vertical);
  // _mask may still carry the previous eye's chain. The reflection branch sets a new one; the
  // uniform branch leaves it cleared.
  _mask.clearImageTransformChain();
  if (remove_reflections) {
    computeReflectionMask(eye_image, _mask);
  } else {
    _mask.resize(eye_image.size());
    fill(_mask, 1.0f);
  }
  if (blur_mask)
    blurMask(_mask);
  ov::image::proto::normalizeStdDev(eye_image, _work);

  // This is extractor state, so it has to be set before computeDescriptor for the switch to affect
  // this eye.
  normaliseHistograms().set(normalised_histograms, false, true);
  computeDescriptor(_work, _mask, _features);
  judgement.eyeClass = _binary.classify(_features, judgement.decisionValue);
  judgement.rawOpenness = _regression.predict(_features);
  double confidence_decision = 0.0;
  _confidence.classify(_features, confidence_decision);
  judgement.confidence = confidenceOf(confidence_decision);
}

void EyeClosureClassifierV2::computeReflectionMask(const Image<GRAY_8U>& eye_image,
                                                   Image<GRAY_32F>& mask)
{
  mask.resize(eye_image.size());
  mask.setImageTransformChain(eye_image.transformChain());
  for (std::int32_t y = 0; y < eye_image.rows(); ++y) {
    const unsigned char* in = eye_image.rowPointer(y);
    float* out = floatRow(mask, y);
    // The comparison is strict: gray level 230 keeps weight 1, 231 gets 0.
    for (std::int32_t x = 0; x < eye_image.cols(); ++x)
      out[x] = in[x] > kReflectionLevel ? 0.0f : 1.0f;
  }
  for (int k = 0; k < kReflectionErosions; ++k)
    ov::image::proto::erode3x3(mask);
}

const ov::vector::fVector& EyeClosureClassifierV2::blurKernel()
{
  static const ov::vector::fVector kernel = [] {
    const double sigma = 0.4 * kBlurTaps;
    ov::vector::fVector taps(kBlurTaps);
    float sum = 0.0f;
    for (int i = 0; i < kBlurTaps; ++i) {
      const double x = (i - (kBlurTaps - 1) / 2) / sigma;
      taps[unsigned(i)] =
          static_cast<float>(std::exp(-0.5 * x * x) / (sigma * std::sqrt(2.0 * std::numbers::pi)));
      sum += taps[unsigned(i)];
    }
    // The five density samples add up to about 0.79, so without this division the blur would lower
    // the whole mask. Afterwards the taps are about 0.152, 0.222, 0.251, 0.222 and 0.152, and a
    // mask of ones stays at one.
    for (int i = 0; i < kBlurTaps; ++i)
      taps[unsigned(i)] /= sum;
    return taps;
  }();
  return kernel;
}

void EyeClosureClassifierV2::blurMask(Image<GRAY_32F>& mask)
{
  const ov::vector::fVector& kernel = blurKernel();
  Image<GRAY_32F> bordered;
  Image<GRAY_32F> columns;
  Image<GRAY_32F> smoothed;
  ov::image::proto::copyReplicateBorder(mask, bordered, kBlurBorder);
  ov::image::proto::convolveWithColumn(bordered, kernel, columns);
  ov::image::proto::convolveWithRow(columns, kernel, smoothed);
  for (std::int32_t y = 0; y < mask.rows(); ++y) {
    // smoothed is indexed in bordered coordinates, so mask pixel (0, 0) is read from (2, 2).
    const float* in = floatRow(smoothed, y + std::int32_t(kBlurBorder)) + kBlurBorder;
    std::copy(in, in + mask.cols(), floatRow(mask, y));
  }
}

double EyeClosureClassifierV2::confidenceOf(double decision_value)
{
  // A decision value of 0 gives 0.5, 1 gives about 0.69 and -1 about 0.31.
  return 1.0 / (1.0 + std::exp(-0.8 * decision_value));
}

} // namespace EyeTrackerPack
