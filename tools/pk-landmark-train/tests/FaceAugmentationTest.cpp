// The trainer's changed copies and re-renderings of a labelled face: the labels travel with
// what they label, the pinhole travels with the image, and a seed gives the same copy.

#include "FaceAugmentation.h"

#include "posekit/image/ImageTransformChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace face_augmentation_test {

using namespace posekit::landmarktrain;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::dVector3;

/// Only the image's geometry changes: no lighting, blur or noise.
FaceAugmentationSettings geometryOnly()
{
  FaceAugmentationSettings s;
  s.max_brightness = 0.0;
  s.min_contrast = s.max_contrast = 1.0;
  s.max_gamma = 1.0;
  s.max_lighting = 0.0;
  s.max_blur = 0.3;
  s.max_noise = 0.0;
  return s;
}

/// The brightest pixel's centre within `radius` of a place.
dVector2 brightestNear(const Image<GRAY_8U>& image, const dVector2& at, int radius)
{
  int best = -1;
  dVector2 where(0.0, 0.0);
  for (int y = static_cast<int>(at.y()) - radius; y <= static_cast<int>(at.y()) + radius; ++y)
    for (int x = static_cast<int>(at.x()) - radius; x <= static_cast<int>(at.x()) + radius; ++x) {
      if (x < 0 || y < 0 || x >= image.cols() || y >= image.rows())
        continue;
      if (image.rowPointer(y)[x] > best) {
        best = image.rowPointer(y)[x];
        where = dVector2(x + 0.5, y + 0.5);
      }
    }
  return where;
}

TEST(ChangedFace, CarriesTheLabelsAndThePinholeWithTheImage)
{
  // Bright dots on grey at the "landmarks", the principal point off the centre as a part cut
  // out of a larger image has it.
  const std::vector<dVector2> dots{{60.5, 50.5}, {140.5, 50.5}, {100.5, 90.5}, {75.5, 120.5}};
  auto image = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(200, 160));
  for (int y = 0; y < image->rows(); ++y)
    std::fill_n(image->rowPointer(y), image->cols(), std::uint8_t{90});
  for (const dVector2& d : dots)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        image->rowPointer(static_cast<int>(d.y()) + y)[static_cast<int>(d.x()) + x] =
            x == 0 && y == 0 ? 255 : 200;
  LabelledFace face;
  face.image = image;
  face.pinhole = Pinhole{400.0, dVector2(90.0, 70.0)};
  for (const dVector2& d : dots)
    face.landmarks.emplace_back(d);
  face.landmarks.emplace_back(); // a landmark the labels lack stays missing

  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed), again(seed);
    const LabelledFace changed = changedFace(face, 150.0, rng, geometryOnly());
    const LabelledFace same = changedFace(face, 150.0, again, geometryOnly());
    // Smaller, never larger, down to the smallest face of 60 pixels.
    const double scale = changed.pinhole.focal / face.pinhole.focal;
    EXPECT_GE(scale, 60.0 / 150.0 - 1e-9);
    EXPECT_LE(scale, 1.0);
    EXPECT_NEAR(changed.image->cols(), 200 * scale, 0.51);
    // The principal point keeps its place relative to the image, and the image's lens is the
    // pinhole's.
    EXPECT_NEAR(changed.pinhole.centre.x() / changed.image->cols(), 90.0 / 200.0, 1e-9);
    const dVector2 axis = changed.image->transformChain().p_from_c(dVector3(0.0, 0.0, 1.0));
    EXPECT_NEAR(axis.x(), changed.pinhole.centre.x() - 0.5, 1e-9);
    EXPECT_NEAR(axis.y(), changed.pinhole.centre.y() - 0.5, 1e-9);
    ASSERT_EQ(changed.landmarks.size(), face.landmarks.size());
    EXPECT_FALSE(changed.landmarks.back());
    // Turned and scaled about the principal point: the labels keep their distances from it
    // in proportion, and each still marks its dot.
    for (std::size_t i = 0; i < dots.size(); ++i) {
      ASSERT_TRUE(changed.landmarks[i]);
      const dVector2 l = *changed.landmarks[i];
      EXPECT_NEAR((l - changed.pinhole.centre).length(), scale * (dots[i] - face.pinhole.centre).length(), 1e-6);
      EXPECT_LE((brightestNear(*changed.image, l, 4) - l).length(), 1.0) << "dot " << i;
    }
    for (int y = 0; y < changed.image->rows(); ++y)
      ASSERT_TRUE(std::equal(changed.image->rowPointer(y), changed.image->rowPointer(y) + changed.image->cols(),
                             same.image->rowPointer(y)));
  }

  // A face at or under the smallest size keeps it.
  std::mt19937 rng(7);
  EXPECT_EQ(changedFace(face, 50.0, rng, geometryOnly()).image->cols(), 200);
}

TEST(AroundFace, CutsTwoFaceWidthsAboutTheLandmarksAndMovesThePrincipalPoint)
{
  auto image = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(400, 300));
  LabelledFace face;
  face.image = image;
  face.pinhole = pinholeOf(400, 300);
  face.landmarks = {dVector2(290.0, 100.0), dVector2(310.0, 100.0), std::nullopt};
  const LabelledFace part = aroundFace(face, 20.0);
  EXPECT_EQ(part.image->cols(), 80);
  EXPECT_EQ(part.image->rows(), 80);
  EXPECT_EQ(part.pinhole.focal, 400.0);
  EXPECT_EQ(part.pinhole.centre.x(), 200.0 - 260.0);
  EXPECT_EQ(part.pinhole.centre.y(), 150.0 - 60.0);
  EXPECT_EQ(part.landmarks[0]->x(), 30.0);
  EXPECT_FALSE(part.landmarks[2]);
  // Clipped at the image's sides.
  EXPECT_EQ(aroundFace(face, 60.0).image->cols(), 400 - 180);
}

TEST(RenderedFace, PutsEveryVertexWhereThePhotoPlaceItLabelsIsDrawn)
{
  // A flat square "face" of two triangles, its photo a colour ramp, so that the colour drawn
  // at a pixel tells which photo place the renderer carried there.
  posekit::landmarkdata::FaceMesh mesh;
  mesh.vertices = {{-0.07, -0.07, 0.0}, {0.07, -0.07, 0.0}, {0.07, 0.07, 0.0}, {-0.07, 0.07, 0.0}, {0.0, 0.0, 0.0}};
  mesh.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  posekit::landmarkdata::RgbImage photo(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      photo.at(x, y)[0] = static_cast<std::uint8_t>(x);
      photo.at(x, y)[1] = static_cast<std::uint8_t>(y);
      photo.at(x, y)[2] = 0;
    }
  // The square's corners at photo places (40, 40) .. (216, 216), y of the mesh up.
  const std::vector<dVector2> texture{{40, 216}, {216, 216}, {216, 40}, {40, 40}, {128, 128}};
  const posekit::landmarkdata::FaceRenderer renderer(mesh, photo, texture);

  FaceAugmentationSettings s;
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const RenderedFace r = renderedFace(renderer, mesh, 150.0, rng, s);
    ASSERT_EQ(r.vertices.size(), mesh.vertices.size());
    EXPECT_EQ(r.face_pixels, 150.0);
    EXPECT_EQ(r.pinhole.focal, 640.0);
    // Points inside the square, between the centre vertex and each corner: the grey drawn
    // there is the photo's grey at the same mix of texture places.
    for (std::size_t c = 0; c < 4; ++c) {
      const dVector2 pixel = r.vertices[4] * 0.5 + r.vertices[c] * 0.5;
      const dVector2 place = texture[4] * 0.5 + texture[c] * 0.5;
      const int expected = (static_cast<int>(place.x()) * 11 + static_cast<int>(place.y()) * 16) / 32;
      const int drawn = r.image->rowPointer(static_cast<int>(pixel.y()))[static_cast<int>(pixel.x())];
      EXPECT_NEAR(drawn, expected, 4) << "corner " << c;
    }
    // Perspective: the square's width in the picture is near the asked face width.
    const double width = (r.vertices[1] - r.vertices[0]).length();
    EXPECT_GT(width, 150.0 * std::cos(31.0 * 3.14159265 / 180.0) * 0.85);
    EXPECT_LT(width, 150.0 * 1.15);
  }
}

} // namespace face_augmentation_test
