/*
 * Loads synthetic models that combine landmark shape with patch texture, then compares
 * coefficients, templates and cut patches with values computed independently from the same
 * synthetic data. The stream tests damage one property at a time, or cut and overwrite bytes, and
 * expect a load failure or a model whose counts agree. The fixture tests follow data both ways:
 * from combined coefficients to shape and texture templates, and from an image with points back to
 * coefficients. Points pass between a reference frame in pixels and a centred, scaled model frame.
 */
#include "posekit/facefeatures/LinearShapeTextureModel.h"

#include "ClmTesting.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cstring>

namespace linear_shape_texture_model_test {

using namespace ov_ks_fsv2::kelp;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::fVector2;
using test::SyntheticClm;

const std::string kCorrupt = "File load failed: QDataStreamStatus : ReadCorruptData";

// Returns the model only if loading did not throw. at_end is optional and tells whether the stream
// was used up to its last byte.
std::shared_ptr<LinearShapeTextureModel> read(const QByteArray& bytes, bool* at_end = nullptr)
{
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_4_5);
  auto model = std::make_shared<LinearShapeTextureModel>();
  model->inputFromStream(in);
  if (at_end)
    *at_end = in.atEnd();
  return model;
}

LinearShapeTextureModel::Coefficients vec(const std::vector<float>& v)
{
  LinearShapeTextureModel::Coefficients c(static_cast<unsigned>(v.size()));
  std::copy(v.begin(), v.end(), c.data());
  return c;
}

/// c = Qᵀ [w ⊙ b_s ; b_t] from coefficients in standard deviations.
LinearShapeTextureModel::Coefficients combinedFromNormalised(const SyntheticClm& m,
                                                             const std::vector<float>& bs_sd,
                                                             const std::vector<float>& bt_sd)
{
  // Shape comes first, then texture, matching the rows of the combined matrix. Deviations become
  // plain coefficients through the square root of the variance, and only the shape part is also
  // multiplied by its weight, which the model must divide out again.
  std::vector<float> stacked;
  for (std::size_t i = 0; i < bs_sd.size(); ++i)
    stacked.push_back(m.shape_weights[i] * bs_sd[i] * std::sqrt(m.shape_variances[i]));
  for (std::size_t i = 0; i < bt_sd.size(); ++i)
    stacked.push_back(bt_sd[i] * std::sqrt(m.texture_variances[i]));
  std::vector<float> c(static_cast<std::size_t>(m.n_combined), 0.0f);
  // The matrix is stored row by row with n_combined columns, so entry (r, j) is at r * n_combined
  // + j. Summing over r applies its transpose.
  for (int j = 0; j < m.n_combined; ++j)
    for (std::size_t r = 0; r < stacked.size(); ++r)
      c[static_cast<std::size_t>(j)] += m.combined[r * m.n_combined + j] * stacked[r];
  return vec(c);
}

float pixel(const Image<GRAY_32F>& image, int x, int y)
{
  float v = 0;
  // Rows are addressed in bytes, hence 4 * x for a float pixel; copying avoids reading through a
  // pointer of another type. The caller keeps x and y inside the image.
  std::memcpy(&v, image.rowPointer(y) + 4 * x, 4);
  return v;
}

class ShapeTextureModelTest : public ::testing::Test
{
protected:
  // Declared before model, whose initialiser reads it. Five patches, three shape and four texture
  // modes give 3 + 4 = 7 combined modes.
  SyntheticClm synthetic = test::makeSyntheticClm(5, 3, 4);
  std::shared_ptr<LinearShapeTextureModel> model = read(test::writeClm(synthetic));
};

TEST(ShapeTextureModelStream, ReadsPlainAndPackedModelsToTheirLastByte)
{
  const SyntheticClm synthetic = test::makeSyntheticClm(5, 3, 4);
  // 0 bits stands for the plain texture and 6 for the packed one; apart from numberOfBits() both
  // must load to the same sizes.
  for (unsigned bits : {0u, 6u}) {
    bool at_end = false;
    const auto model = read(test::writeClm(synthetic, bits), &at_end);
    // Reaching the end shows that the reader took exactly the bytes the writer produced, in either
    // storage form.
    EXPECT_TRUE(at_end) << bits;
    EXPECT_EQ(model->parameters().n_patches, 5);
    EXPECT_EQ(model->parameters().patches.at(4).anchor, ov::vector::iVector2(4, 5));
    EXPECT_EQ(model->parameters().reference_size, ov::vector::iVector2(140, 100));
    EXPECT_EQ(model->numberOfShapeCoefficients(), 3u);
    EXPECT_EQ(model->numberOfTextureCoefficients(), 4u);
    EXPECT_EQ(model->numberOfCombinedCoefficients(), 7u);
    EXPECT_EQ(model->textureModel().numberOfBits(), bits);
    EXPECT_EQ(model->shapeWeights().size(), 3u);
    EXPECT_FLOAT_EQ(model->regularisationWeight(), 0.01f);
    EXPECT_EQ(model->combinedVariances().size(), 7u);
  }
}

TEST(ShapeTextureModelStream, InconsistentModelsAreRefused)
{
  struct Case
  {
    const char* what;
    void (*damage)(SyntheticClm&);
  };
  // Where a damage touches several fields, it keeps them in step so that only one rule is broken.
  // For example, n_shape = 4 comes with a fourth shape weight, which leaves the three shape bases
  // as the sole contradiction.
  const Case cases[] = {
      {"version 2", nullptr},
      {"no shape weights", [](SyntheticClm& m) { m.has_shape_weights = false; }},
      {"fewer shape weights than n_shape", [](SyntheticClm& m) { m.shape_weights.pop_back(); }},
      {"more shape weights than n_shape", [](SyntheticClm& m) { m.shape_weights.push_back(1); }},
      {"a patch list shorter than n_patches", [](SyntheticClm& m) { m.stored_patch_count = 4; }},
      {"n_patches above the shape's points",
       [](SyntheticClm& m) {
         m.n_patches = 6;
         m.stored_patch_count = 6;
       }},
      {"a texture with fewer patches",
       [](SyntheticClm& m) {
         m.texture_mean.pop_back();
         for (auto& b : m.texture_bases)
           b.pop_back();
       }},
      {"a shape with fewer points",
       [](SyntheticClm& m) {
         m.shape_mean.pop_back();
         for (auto& b : m.shape_bases)
           b.pop_back();
       }},
      {"a texture patch of another size than its patch",
       [](SyntheticClm& m) { m.patch_rows = 10; }},
      {"n_shape above the shape bases",
       [](SyntheticClm& m) {
         m.n_shape = 4;
         m.shape_weights.push_back(100);
       }},
      {"n_texture above the texture bases", [](SyntheticClm& m) { m.n_texture = 5; }},
      {"a combined matrix with a row too many", [](SyntheticClm& m) { m.stored_matrix_rows = 8; }},
      {"a combined matrix with a column too few",
       [](SyntheticClm& m) { m.stored_matrix_cols = 6; }},
      {"more combined modes than rows",
       [](SyntheticClm& m) {
         m.n_combined = 8;
         m.stored_matrix_cols = 8;
       }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one damage does not carry over to the next.
    SyntheticClm m = test::makeSyntheticClm(5, 3, 4);
    QByteArray bytes;
    if (c.damage) {
      c.damage(m);
      bytes = test::writeClm(m);
    } else {
      bytes = test::writeClm(m);
      // The version is a big-endian 32-bit number at the start, so byte 3 is its low byte and 1
      // becomes 2.
      bytes[3] = 2;
    }
    EXPECT_EQ(messageOf<ov::exception::LoadException>([&] { (void)read(bytes); }), kCorrupt)
        << c.what;
  }
}

TEST(ShapeTextureModelStream, EveryCutOfTheStreamFailsAsALoadFailure)
{
  const QByteArray whole = test::writeClm(test::makeSyntheticClm(4, 2, 2, 11), 6);
  // Each length up to 64 bytes is tried, where the cut hits the leading fields; after that the
  // step grows with the offset, for example 11 bytes at 640, to limit the number of loads. The
  // full length is excluded, as it would load.
  for (int n = 0; n < whole.size(); n += 1 + n / 64)
    EXPECT_THROW((void)read(whole.left(n)), ov::exception::LoadException) << n;
}

TEST(ShapeTextureModelStream, ADamagedByteEndsInAnExceptionOrAConsistentModel)
{
  const QByteArray whole = test::writeClm(test::makeSyntheticClm(4, 2, 2, 13), 6);
  for (int i = 0; i < whole.size(); ++i)
    for (char value : {'\x00', '\x7f', '\xff'}) {
      QByteArray bytes = whole;
      bytes[i] = value;
      // Damage to a coefficient may still load, so success is allowed if patches, shape points and
      // texture patches agree in number. An exception of another type than InternalException
      // escapes the handler and fails the test.
      try {
        const auto model = read(bytes);
        const auto n = static_cast<std::size_t>(model->parameters().n_patches);
        EXPECT_EQ(model->parameters().patches.size(), n) << i;
        EXPECT_EQ(model->shapeModel().numberOfPoints(), n) << i;
        EXPECT_EQ(model->textureModel().numberOfPatches(), n) << i;
      } catch (const ov::exception::InternalException&) {
      }
    }
}

TEST(ShapeTextureParameters, ReadRequiresAConsistentRecordToReadInto)
{
  ShapeTextureParameters param;
  // The record claims two patches but holds none. The stream is empty as well, so getting the
  // precondition's text shows that the record is tested before any byte is read.
  param.n_patches = 2;
  QByteArray bytes;
  QDataStream in(bytes);
  EXPECT_EQ(
      messageOf<ov::debug::detail::PreconditionException>([&] { load(in, param); }),
      preconditionFailed("shape_texture_param.n_patches == shape_texture_param.patches.size()"));
}

TEST_F(ShapeTextureModelTest, FrameMappingsAreInverse)
{
  // The second point is the centre of the 140 x 100 reference frame and maps to the origin; the
  // first gives (3.25 - 70) / 100 = -0.6675 in x.
  LinearShapeTextureModel::Points points{fVector2(3.25f, -7.5f), fVector2(70.0f, 50.0f)};
  LinearShapeTextureModel::Points model_points;
  model->toModelFrame(points, model_points);
  EXPECT_FLOAT_EQ(model_points[1][0], 0.0f);
  EXPECT_FLOAT_EQ(model_points[0][0], (3.25f - 70.0f) / 100.0f);
  // Works in place, so model_points holds reference pixels from here on.
  model->toReferenceFrame(model_points);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(model_points[i][0], points[i][0], 1e-5f);
    EXPECT_NEAR(model_points[i][1], points[i][1], 1e-5f);
  }
}

TEST_F(ShapeTextureModelTest, ShortCombinedCoefficientsAreZeroPaddedAndLongOnesRefused)
{
  std::vector<TextureTemplate> short_templates;
  std::vector<TextureTemplate> padded_templates;
  // Two coefficients stand for seven with the last five zero, and both calls must give the same
  // positions exactly.
  model->generatePlausibleTemplates(vec({0.3f, -0.2f}), short_templates);
  model->generatePlausibleTemplates(vec({0.3f, -0.2f, 0, 0, 0, 0, 0}), padded_templates);
  ASSERT_EQ(short_templates.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(short_templates[i].position, padded_templates[i].position);
    EXPECT_EQ(short_templates[i].anchor, ov::vector::iVector2(4, 5));
    EXPECT_EQ(pixel(*short_templates[i].image, 4, 5), pixel(*padded_templates[i].image, 4, 5));
  }
  // One more than the seven columns is refused and not cut off.
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              model->generatePlausibleTemplates(vec(std::vector<float>(8)), short_templates);
            }),
            preconditionFailed("combined_coeff.size() <= static_cast<unsigned int>(_ps->cols())"));
}

TEST_F(ShapeTextureModelTest, PlausibleTemplatesClampShapeAndTextureModes)
{
  // Shape mode 0 at 4 deviations and texture mode 1 at -3 lie outside the plausible range; the
  // other values lie inside and must pass through unchanged.
  const auto c = combinedFromNormalised(synthetic, {4.0f, 0.0f, 1.0f}, {0.0f, -3.0f, 0.5f, 0.0f});
  // The round trip through the combined model is exact up to float rounding.
  const auto b = model->normalisedShapeCoefficients(c);
  EXPECT_NEAR(b[0], 4.0f, 1e-4f);
  EXPECT_NEAR(b[2], 1.0f, 1e-4f);

  std::vector<TextureTemplate> templates;
  model->generatePlausibleTemplates(c, templates);
  LinearShapeTextureModel::Points expected;
  // The shape limit is 2.5 deviations, so 4 becomes 2.5 while 1 stays. The result is in the model
  // frame and has to be mapped to reference pixels before it can be compared with template
  // positions.
  model->computeShapeFromNormalisedWeights(std::vector<float>{2.5f, 0.0f, 1.0f}, expected);
  model->toReferenceFrame(expected);
  LinearTextureModel::FloatTexture texture;
  const float sd1 = std::sqrt(synthetic.texture_variances[1]);
  const float sd2 = std::sqrt(synthetic.texture_variances[2]);
  model->textureModel().computeTexture(
      [&] {
        ov::vector::fVector t(4);
        // Cleared first because only entries 1 and 2 are set below; modes 0 and 3 have to stay at
        // zero.
        t.fill(0.0f);
        // The texture limit is 2 deviations, so -3 becomes -2. computeTexture() takes plain
        // coefficients, hence the factor sd1.
        t[1] = -2.0f * sd1;
        t[2] = 0.5f * sd2;
        return t;
      }(),
      texture);
  ASSERT_EQ(templates.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(templates[i].position[0], expected[i][0], 2e-3f) << i;
    EXPECT_NEAR(templates[i].position[1], expected[i][1], 2e-3f) << i;
    // Samples every third row and every second column of the 9 x 11 patch, including both outer
    // columns.
    for (int y = 0; y < 11; y += 3)
      for (int x = 0; x < 9; x += 2)
        EXPECT_NEAR(pixel(*templates[i].image, x, y), pixel(*texture[i], x, y), 1e-4f);
  }
}

TEST_F(ShapeTextureModelTest, PatchesAreCutAtRoundedPointsOrZeroOutside)
{
  // 20 x 16 image whose pixel value is 10 y + x (mod 256) tells where a patch was cut.
  Image<GRAY_8U> image(ov::vector::iVector2(20, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x)
      image.rowPointer(y)[x] = static_cast<unsigned char>(10 * y + x);
  struct Case
  {
    float x, y;
    int corner_x, corner_y; // -1: the zero patch
  };
  // Patches are 9 x 11 with anchor (4, 5).
  const Case cases[5] = {
      {12.5f, 5.0f, 8, 0},    // halves to even: 12
      {13.5f, 5.0f, 10, 0},   // 14
      {4.0f, 5.0f, 0, 0},     // touches the top-left corner from inside
      {15.0f, 10.0f, 11, 5},  // touches the bottom-right corner from inside
      {15.5f, 10.0f, -1, -1}, // 16: one column past the right edge
  };
  LinearShapeTextureModel::Points points;
  for (const Case& c : cases)
    points.emplace_back(c.x, c.y);
  LinearTextureModel::ByteTexture patches;
  model->extractTexture(image, points, patches);
  ASSERT_EQ(patches.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = *patches[i];
    ASSERT_EQ(p.size(), ov::vector::iVector2(9, 11));
    // A cut patch carries no transform back to the image it came from.
    EXPECT_TRUE(p.transformChain().isEmpty());
    // The first pixel identifies the corner: for corner (11, 5) it is 10 * 5 + 11 = 61.
    const int expected = cases[i].corner_x < 0 ? 0 : 10 * cases[i].corner_y + cases[i].corner_x;
    EXPECT_EQ(p.rowPointer(0)[0], expected) << i;
    // The last pixel is 8 columns and 10 rows further on, for the same corner 10 * 15 + 11 + 8 =
    // 169. Testing both ends confirms the cut's extent as well as its position.
    const int last =
        cases[i].corner_x < 0 ? 0 : 10 * (cases[i].corner_y + 10) + cases[i].corner_x + 8;
    EXPECT_EQ(p.rowPointer(10)[8], static_cast<unsigned char>(last)) << i;
  }
  // Four points for five patches: points and patches are matched by index, so their numbers must
  // agree.
  points.pop_back();
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { model->extractTexture(image, points, patches); }),
            preconditionFailed("n_points.size() == _shape_texture_param.n_patches"));
}

TEST_F(ShapeTextureModelTest, TheModelsOwnFeatureHasNearlyZeroCombinedCoefficients)
{
  const auto mean = test::referenceMean(synthetic);
  // The mean texture is drawn at the mean landmark positions, so neither shape nor texture differs
  // from the model's mean and the coefficients should vanish.
  const auto image = test::drawFeature(synthetic, synthetic.texture_mean, 140, 100, mean);
  LinearShapeTextureModel::Points points;
  for (const auto& p : mean)
    points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]));
  const auto c = model->combinedCoefficients(*image, points);
  ASSERT_EQ(c.size(), 7u);
  // The tolerance leaves room for the small texture differences between the drawn image and the
  // stored mean.
  for (unsigned i = 0; i < c.size(); ++i)
    EXPECT_NEAR(c[i], 0.0f, 0.1f) << i;

  // A shape mode shows in the coefficients: points moved along shape basis 1 by 2 deviations.
  const float d = 2.0f * std::sqrt(synthetic.shape_variances[1]) * synthetic.reference_scale;
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = fVector2(points[i][0] + d * synthetic.shape_bases[1][i][0],
                         points[i][1] + d * synthetic.shape_bases[1][i][1]);
  // The image is unchanged while the points move, so the patches now show other texture. Seven
  // modes for seven rows keep shape and texture separable, and the shape part still comes back as
  // 0, 2 and 0.
  const auto b = model->normalisedShapeCoefficients(model->combinedCoefficients(*image, points));
  EXPECT_NEAR(b[0], 0.0f, 1e-3f);
  EXPECT_NEAR(b[1], 2.0f, 1e-3f);
  EXPECT_NEAR(b[2], 0.0f, 1e-3f);
}

} // namespace linear_shape_texture_model_test
