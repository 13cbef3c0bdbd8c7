// The six lips and eyebrow models shipped in data/models/level1: each reads through the
// searchers' own readers with the sizes the searchers are built for, the shape models are
// what the trainer makes of the committed labels, and the level-1 library hands all six
// to enabled searchers.

#include "FeatureLabels.h"
#include "SampleTesting.h"

#include "posekit/facefeatures/EyebrowSearcherV2.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/facefeatures/MouthSearcher.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <gtest/gtest.h>

#include <string>

namespace shipped_feature_models_test {

using namespace posekit::clmtrain;
namespace kelp = ov_ks_fsv2::kelp;

// A failed open is a non-fatal failure: the caller goes on with an empty array, and its own checks
// on the model then fail too.
QByteArray shipped(const std::string& name)
{
  QFile file(QString::fromStdString(std::string(PK_LEVEL1_MODELS) + "/" + name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

// Reads one model and requires that it uses up the bytes exactly: the status catches a stream that
// is too short, atEnd one with bytes left over. The stream version has to be set before load,
// because it governs how Qt decodes the data. The caller names Model, which selects the load
// overload.
template <class Model> Model readWhole(const QByteArray& bytes)
{
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_4_5);
  Model model;
  kelp::load(in, model);
  EXPECT_EQ(in.status(), QDataStream::Ok);
  EXPECT_TRUE(in.atEnd()) << "the stream ends with the model";
  return model;
}

// What one feature's pair of model files must contain. The shape model and the clm model may
// differ in their number of points (14 and 8 for the lips), so points and clm_points are separate.
// The header is the first 16 bytes of the clm file in hexadecimal, four big-endian 32-bit numbers:
// for the lips 1, 8, 8 and 0x14, which is 20, the patch width checked below.
struct Expected
{
  const char* stem;
  unsigned points;
  unsigned max_bases;
  unsigned clm_points;
  float scale;
  int cols, rows;
  float centre_x, centre_y;
  unsigned shape_coefficients;
  unsigned combined;
  const char* header;
};

const Expected kExpected[] = {
    {"lips", 14, 25, 8, 95.0f, 150, 120, 75.0f, 60.0f, 12, 10, "00000001000000080000000800000014"},
    {"right_eyebrow", 5, 7, 5, 100.0f, 150, 150, 75.0f, 75.0f, 6, 15,
     "00000001000000050000000500000014"},
    {"left_eyebrow", 5, 7, 5, 100.0f, 150, 150, 75.0f, 75.0f, 6, 15,
     "00000001000000050000000500000014"},
};

// Reads both files of each feature and compares them with its row in kExpected. The ASSERT on the
// patch count leaves the whole test, so the features after a failing one are then not looked at.
TEST(ShippedFeatureModels, ReadThroughTheSearchersReadersWithTheirSizes)
{
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.stem);
    const auto shape =
        readWhole<kelp::LinearShapeModel2Dd>(shipped(std::string(e.stem) + "_shape_model"));
    EXPECT_EQ(shape.numberOfPoints(), e.points);
    // The searchers start from four shape coefficients.
    EXPECT_GE(shape.numberOfBases(), 4u);
    EXPECT_LE(shape.numberOfBases(), e.max_bases);
    EXPECT_EQ(shape.variances().size(), shape.numberOfBases());
    for (std::size_t k = 1; k < shape.variances().size(); ++k)
      EXPECT_LE(shape.variances()[k], shape.variances()[k - 1]);

    const QByteArray clm_bytes = shipped(std::string(e.stem) + "_clm_model");
    // Version 1, the patch count twice, then the first patch's width.
    EXPECT_EQ(clm_bytes.left(16).toHex(), QByteArray(e.header));
    const auto clm = readWhole<kelp::LinearShapeTextureModel>(clm_bytes);
    const kelp::ShapeTextureParameters& p = clm.parameters();
    ASSERT_EQ(p.patches.size(), e.clm_points);
    for (const kelp::TexturePatch& patch : p.patches) {
      EXPECT_EQ(patch.size, ov::vector::iVector2(20, 30));
      EXPECT_EQ(patch.anchor, ov::vector::iVector2(10, 15));
    }
    EXPECT_EQ(p.reference_scale, e.scale);
    EXPECT_EQ(p.reference_size, ov::vector::iVector2(e.cols, e.rows));
    EXPECT_EQ(p.reference_centre, ov::vector::fVector2(e.centre_x, e.centre_y));
    EXPECT_EQ(clm.shapeModel().numberOfPoints(), e.clm_points);
    EXPECT_EQ(clm.numberOfShapeCoefficients(), e.shape_coefficients);
    EXPECT_GE(clm.numberOfTextureCoefficients(), 10u);
    EXPECT_EQ(clm.numberOfCombinedCoefficients(), e.combined);
    EXPECT_EQ(clm.combinedVariances().size(), e.combined);
    EXPECT_EQ(clm.textureModel().numberOfBits(), 8u);
    EXPECT_EQ(clm.regularisationWeight(), 0.01f);
    EXPECT_EQ(clm.shapeWeights().size(), e.shape_coefficients);

    // The mean lies inside the reference image with every patch's search window.
    kelp::LinearShapeTextureModel::Points mean = clm.shapeModel().mean();
    // The points are converted in place, so this works on a local set of points rather than on the
    // model's mean. With the patch anchor at (10, 15), a lips point has to lie between 10 and 140
    // across and between 15 and 105 down to fit the 150 by 120 image.
    clm.toReferenceFrame(mean);
    for (const auto& q : mean) {
      EXPECT_GE(q[0] - 10.0f, 0.0f);
      EXPECT_LE(q[0] + 10.0f, static_cast<float>(e.cols));
      EXPECT_GE(q[1] - 15.0f, 0.0f);
      EXPECT_LE(q[1] + 15.0f, static_cast<float>(e.rows));
    }
  }
}

// The committed shape models are the trainer's of the committed labels (the linear algebra
// may round differently on another processor).
TEST(ShippedFeatureModels, ShapeModelsAreTheTrainersOfTheCommittedLabels)
{
  // The models are trained afresh here from the annotation folder, so a change to the labels,
  // their split or the trainer that moves the result needs new shape model files as well.
  const auto set = posekit::landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  for (const FeatureInfo& feature : features()) {
    SCOPED_TRACE(feature.stem);
    const ShapeModelContent trained = trainFeatureShapeModel(featureLabels(set, feature), feature);
    const auto read =
        readWhole<kelp::LinearShapeModel2Dd>(shipped(std::string(feature.stem) + "_shape_model"));
    // Fatal, because the loops below index the bases and variances read from the file by the
    // trained count.
    ASSERT_EQ(read.numberOfBases(), trained.bases.size());
    for (std::size_t i = 0; i < trained.mean.size(); ++i) {
      EXPECT_NEAR(read.mean()[i].x(), trained.mean[i][0], 1e-9);
      EXPECT_NEAR(read.mean()[i].y(), trained.mean[i][1], 1e-9);
      for (std::size_t k = 0; k < trained.bases.size(); ++k) {
        // The bases get a wider tolerance than the mean, since eigenvectors react more strongly to
        // rounding than averages do, above all where two variances lie close together.
        EXPECT_NEAR(read.bases()[k][i].x(), trained.bases[k][i][0], 1e-6);
        EXPECT_NEAR(read.bases()[k][i].y(), trained.bases[k][i][1], 1e-6);
      }
    }
    // The margin is relative to the largest variance: rounding errors in an eigenvalue computation
    // scale with the largest one, so a small variance cannot be held to 1e-9 of itself.
    for (std::size_t k = 0; k < trained.bases.size(); ++k)
      EXPECT_NEAR(read.variances()[k], trained.variances[k], 1e-9 * trained.variances[0]);
  }
}

TEST(ShippedFeatureModels, TheLevelOneLibraryMakesEnabledMouthAndEyebrowSearchers)
{
  // Declared before the searchers, so the folder setting is in place when they are built and lasts
  // until the test ends.
  const posekit::level0recall::test::ScopedBundleFolder libraries(PK_LIBRARY_DIR);
  for (const char* bundles : {"facesearchv2_level1=cdefault", "facesearchv2_level1=ir"}) {
    SCOPED_TRACE(bundles);
    const ov::string::String list(bundles);
    EXPECT_TRUE(kelp::MouthSearcher(list).enabled());
    const kelp::EyebrowSearcherV2 right(0, list);
    const kelp::EyebrowSearcherV2 left(1, list);
    // Fatal, as the shape models are dereferenced next. Point 2 is compared because points 0 and 1
    // are the anchors, which the eyebrow frame puts at the same place for both sides.
    ASSERT_TRUE(right.enabled());
    ASSERT_TRUE(left.enabled());
    // Each side reads its own models.
    EXPECT_NE(right.shapeModel()->mean()[2].y(), left.shapeModel()->mean()[2].y());
  }
}

} // namespace shipped_feature_models_test
