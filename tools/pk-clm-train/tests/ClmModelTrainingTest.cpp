#include "ClmModelTraining.h"

#include "posekit/facefeatures/ClmFitter.h"
#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace clm_model_training_test {

using namespace posekit::clmtrain;
using ov::vector::dVector2;
using ByteImage = ov::image::Image<ov::image::GRAY_8U>;

// An eyebrow-like feature in the eyebrow model frame: the eye corners, and three brow points
// above them whose height and sideways place vary.
PointSet featureShape(double raise, double shift)
{
  return {{-0.25, 0.0},
          {0.25, 0.0},
          {-0.3 + shift, -0.25 - raise},
          {0.0 + shift, -0.3 - raise},
          {0.3 + shift, -0.25 - raise}};
}

struct DrawnFeature
{
  std::shared_ptr<const ByteImage> frame;
  PointSet points;
};

// The feature under a similarity into a 200 x 160 frame: at each point a dark blob of its
// own width with a bright one beside it to the upper right (so that a patch turned or
// mirrored does not look the same), on a grey ground with a little noise.
DrawnFeature drawFeature(std::mt19937& rng, double raise, double shift)
{
  std::uniform_real_distribution<double> scale(55.0, 75.0), angle(-0.15, 0.15), place(-15.0, 15.0);
  std::normal_distribution<double> noise(0.0, 3.0);
  const std::complex<double> s = std::polar(scale(rng), angle(rng));
  const std::complex<double> t(100.0 + place(rng), 95.0 + place(rng));
  DrawnFeature drawn;
  for (const PointD& p : featureShape(raise, shift)) {
    const std::complex<double> q = s * std::complex<double>(p[0], p[1]) + t;
    drawn.points.push_back({q.real(), q.imag()});
  }
  auto image = std::make_shared<ByteImage>(ov::vector::iVector2(200, 160));
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 200; ++x) {
      double v = 150.0 + noise(rng);
      for (std::size_t i = 0; i < drawn.points.size(); ++i) {
        const double sigma = 1.5 + 0.5 * static_cast<double>(i);
        const double dx = x - drawn.points[i][0];
        const double dy = y - drawn.points[i][1];
        v -= 90.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
        const double bx = dx - 4.0;
        const double by = dy + 3.0;
        v += 60.0 * std::exp(-(bx * bx + by * by) / 4.5);
      }
      image->rowPointer(y)[x] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  drawn.frame = image;
  return drawn;
}

std::vector<ClmSample> trainingSamples()
{
  std::mt19937 rng(5);
  std::normal_distribution<double> raise(0.0, 0.04), shift(0.0, 0.04);
  std::vector<ClmSample> samples;
  for (int i = 0; i < 60; ++i) {
    DrawnFeature d = drawFeature(rng, raise(rng), shift(rng));
    // The labels are a little off, as real labels are.
    std::normal_distribution<double> off(0.0, 0.3);
    for (PointD& p : d.points)
      p = {p[0] + off(rng), p[1] + off(rng)};
    samples.push_back({d.frame, d.points});
  }
  return samples;
}

ClmTrainingParams params()
{
  ClmTrainingParams p;
  p.max_shape = 7;
  p.max_texture = 20;
  p.combined = 6;
  return p;
}

std::shared_ptr<ov_ks_fsv2::kelp::LinearShapeTextureModel> read(const QByteArray& bytes)
{
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_4_5);
  auto model = std::make_shared<ov_ks_fsv2::kelp::LinearShapeTextureModel>();
  ov_ks_fsv2::kelp::load(in, *model);
  EXPECT_TRUE(in.atEnd());
  return model;
}

class ClmModelTraining : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    content = new posekit::clmstream::ClmModel(
        trainClm(trainingSamples(), eyebrowClmGeometry(), params(), &summary));
  }
  static void TearDownTestSuite() { delete content; }

  static posekit::clmstream::ClmModel* content;
  static ClmTrainingSummary summary;
};

posekit::clmstream::ClmModel* ClmModelTraining::content = nullptr;
ClmTrainingSummary ClmModelTraining::summary;

TEST_F(ClmModelTraining, WritesAModelTheReaderTakesWithTheGeometryAndCountsAsked)
{
  const QByteArray bytes = posekit::clmstream::writeClm(*content, kClmTextureBits);
  // Version 1, 5 patches, 5 patch records, the first 20 wide.
  EXPECT_EQ(bytes.left(16).toHex(), QByteArray("00000001000000050000000500000014"));
  const auto model = read(bytes);
  const auto& param = model->parameters();
  ASSERT_EQ(param.patches.size(), 5u);
  for (const auto& patch : param.patches) {
    EXPECT_EQ(patch.size, ov::vector::iVector2(20, 30));
    EXPECT_EQ(patch.anchor, ov::vector::iVector2(10, 15));
  }
  EXPECT_EQ(param.reference_scale, 100.0f);
  EXPECT_EQ(param.reference_size, ov::vector::iVector2(150, 150));
  EXPECT_EQ(model->textureModel().numberOfBits(), kClmTextureBits);

  // Every direction but the four the anchors fix holds variance.
  EXPECT_EQ(summary.samples, 60u);
  EXPECT_EQ(model->numberOfShapeCoefficients(), 6u);
  EXPECT_GE(model->numberOfTextureCoefficients(), 1u);
  EXPECT_LE(model->numberOfTextureCoefficients(), 20u);
  EXPECT_EQ(model->numberOfCombinedCoefficients(), 6u);
  EXPECT_NEAR(model->shapeModel().mean()[0][0], -0.25f, 1e-6);
  EXPECT_NEAR(model->shapeModel().mean()[1][0], 0.25f, 1e-6);
  for (unsigned i = 0; i < model->numberOfShapeCoefficients(); ++i)
    EXPECT_EQ(model->shapeWeights()[i], summary.shape_weight);
  EXPECT_GT(summary.shape_weight, 0.0f);
  EXPECT_EQ(model->regularisationWeight(), 0.01f);
  const auto& variances = model->combinedVariances();
  for (std::size_t k = 1; k < variances.size(); ++k)
    EXPECT_LE(variances[k], variances[k - 1]);
  EXPECT_GT(summary.texture_share, 0.85);
}

// What the fitter computes from a frame as it was trained: the combined coefficients of a
// training frame at its labels give back its shape.
TEST_F(ClmModelTraining, TheCombinedModelGivesBackATrainingShape)
{
  const auto model = read(posekit::clmstream::writeClm(*content, kClmTextureBits));
  std::mt19937 rng(17);
  const DrawnFeature drawn = drawFeature(rng, 0.06, -0.03);
  const PlaneSimilarity s = anchorSimilarity(drawn.points, eyebrowClmGeometry().frame);
  const ov::projgeom::Similarity2D to_reference(
      100.0 * std::abs(s.s), ov::projgeom::Rotation2D(std::arg(s.s)),
      dVector2(100.0 * s.t.real() + 75.0, 100.0 * s.t.imag() + 75.0));
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(drawn.frame);
  ov_ks_fsv2::kelp::ClmFitter::ByteImage reference;
  ov_ks_fsv2::kelp::ClmFitter::warpToReferenceFrame(pyramid, to_reference,
                                                    ov::vector::iVector2(150, 150), reference);
  ov_ks_fsv2::kelp::LinearShapeTextureModel::Points points;
  for (const PointD& p : drawn.points) {
    const dVector2 q = to_reference.transformPoint(dVector2(p[0], p[1]));
    points.emplace_back(static_cast<float>(q.x()), static_cast<float>(q.y()));
  }
  const auto c = model->combinedCoefficients(reference, points);
  ov_ks_fsv2::kelp::LinearShapeTextureModel::Points shape;
  model->computeShapeFromNormalisedWeights(model->normalisedShapeCoefficients(c), shape);
  model->toReferenceFrame(shape);
  double error = 0.0;
  for (std::size_t i = 2; i < 5; ++i)
    error += std::hypot(shape[i][0] - points[i][0], shape[i][1] - points[i][1]) / 3.0;
  // The brows raised by 6 reference pixels and moved by 3, given back within 2.
  EXPECT_LT(error, 2.0);
}

// A model trained on drawn features, fitted as the searchers fit it, pulls start points that
// lie off the feature back towards it: a part of the way (the fit stops once the shape stops
// changing), more than half of it on the whole. Patches cut a few pixels off the labels in
// training leave the start error at about 0.6.
TEST_F(ClmModelTraining, TheFitterPullsDisplacedStartPointsBackOntoTheFeature)
{
  const auto model = read(posekit::clmstream::writeClm(*content, kClmTextureBits));
  const ov_ks_fsv2::kelp::ClmFitter fitter(model);
  std::mt19937 rng(23);
  double before = 0.0, after = 0.0;
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    const DrawnFeature drawn = drawFeature(rng, 0.05 * (trial - 2), 0.02 * (2 - trial));
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(drawn.frame);
    std::vector<dVector2> start, result;
    for (std::size_t i = 0; i < drawn.points.size(); ++i)
      start.emplace_back(drawn.points[i][0] + (i >= 2 ? 3.0 : 0.0),
                         drawn.points[i][1] + (i >= 2 ? 4.0 : 0.0));
    fitter.fitFromImagePoints(pyramid, start, result);
    ASSERT_EQ(result.size(), start.size());
    double trial_before = 0.0, trial_after = 0.0;
    for (std::size_t i = 2; i < 5; ++i) {
      const dVector2 truth(drawn.points[i][0], drawn.points[i][1]);
      trial_before += (start[i] - truth).length();
      trial_after += (result[i] - truth).length();
    }
    EXPECT_LT(trial_after, 0.6 * trial_before);
    before += trial_before;
    after += trial_after;
  }
  EXPECT_LT(after, 0.45 * before);
}

TEST(ClmModelTrainingInput, IsRefusedWhenItCannotMakeAModel)
{
  std::mt19937 rng(3);
  const DrawnFeature good = drawFeature(rng, 0.0, 0.0);
  const ClmSample one{good.frame, good.points};
  ClmSample shut = one;
  shut.points[1] = shut.points[0];
  ClmSample empty = one;
  empty.frame = std::make_shared<ByteImage>();
  ClmSample short_set = one;
  short_set.points.resize(1);
  struct Case
  {
    const char* name;
    std::vector<ClmSample> samples;
  };
  const Case cases[] = {
      {"one sample", {one}},
      {"coinciding anchors", {one, shut}},
      {"a frame without pixels", {one, empty}},
      {"a set without its anchors", {one, short_set}},
      {"the same frame twice: no texture variance", {one, one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(trainClm(c.samples, eyebrowClmGeometry(), params()), TrainingError);
  }
}

} // namespace clm_model_training_test
