// The face record of the synthetic textured head model: landmarks from the mesh and from
// the first view, the texture and when it is made, its landmarks, and the model caches.

#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"

#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headtracker/FaceOutputDataGeneratorV2.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/ImageOutputData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace face_output_data_generator_test {

using HeadTrackerPack::FaceOutputDataGeneratorV2;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::RotationQuaternion;
using ov::vector::dVector3;
using RenderedHeadModelPack::HeadModelV1;

constexpr double kDeg = std::numbers::pi / 180.0;

// A camera 256 × 240 with focal length 300, centred on its image.
ov::image::coords::ImageTransformChain frameChain()
{
  return ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(300, 300, 128, 120, 0, 0, 256, 240));
}

// An RGB frame whose red channel is the column and green channel the row.
std::shared_ptr<ov::camera::VideoFrame> gradientFrame()
{
  auto image = std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(256, 240));
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 256; ++x) {
      unsigned char* p = image->rowPointer(y) + 3 * x;
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = 7;
    }
  image->setImageTransformChain(frameChain());
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  return frame;
}

// The head half a metre in front of the camera, turned by angle about the camera's axis.
dEuclidean3D headPose(int axis, double angle)
{
  double q[3] = {0, 0, 0};
  q[axis] = std::sin(angle / 2);
  return dEuclidean3D(RotationQuaternion<double>(std::cos(angle / 2), q[0], q[1], q[2],
                                                 ov::projgeom::normalizeComponents),
                      dVector3(0.0, 0.0, 0.5));
}

ov::eod::HeadOutputDataV2 headRecord(const dEuclidean3D& pose, bool tracked = true)
{
  ov::eod::HeadOutputDataV2 head;
  head.setTrackState(tracked ? 1 : 0);
  const auto& q = pose.rotation();
  head.setRotationQuaternion({q.w(), q.x(), q.y(), q.z()});
  head.setPos({pose.translation()[0], pose.translation()[1], pose.translation()[2]});
  return head;
}

std::shared_ptr<HeadModelV1> modelWithView(const std::vector<double>& coefficients = {})
{
  auto model = std::make_shared<HeadModelV1>();
  if (!coefficients.empty())
    model->mesh()->setShape(coefficients);
  model->addView(headmodel_test::syntheticView(headPose(0, 0.0), coefficients));
  return model;
}

void expectLandmark(const ov::eod::FaceLandmark& l, const dVector3& h)
{
  EXPECT_NEAR(l.x, h[0], 1e-6);
  EXPECT_NEAR(l.y, h[1], 1e-6);
  EXPECT_NEAR(l.z, h[2], 1e-6);
  // The frontal texture coordinates, and through the texture mapping the pixel
  // (128 − 1066.67 X, 96 − 1066.67 Y).
  EXPECT_NEAR(l.u, -h[0] / 0.4, 1e-6);
  EXPECT_NEAR(l.v, h[1] / 0.4, 1e-6);
  const FaceOutputDataGeneratorV2 g;
  EXPECT_NEAR(g.textureScale()[0] * l.u + g.textureOffset()[0], 128 - 1066.6667 * h[0], 1e-3);
  EXPECT_NEAR(g.textureScale()[1] * l.v + g.textureOffset()[1], 96 - 1066.6667 * h[1], 1e-3);
}

class FaceOutputDataGeneratorTest : public ::testing::Test
{
protected:
  ov::eod::FaceOutputDataV2 run(const HeadModelV1& model, const dEuclidean3D& pose,
                                bool texture_wanted, bool tracked = true)
  {
    ov::eod::FaceOutputDataV2 face;
    generator.setFaceOutputData(*frame, model, headRecord(pose, tracked), face, texture_wanted);
    return face;
  }

  FaceOutputDataGeneratorV2 generator;
  std::shared_ptr<ov::camera::VideoFrame> frame = gradientFrame();
};

TEST_F(FaceOutputDataGeneratorTest, EveryLandmarkCarriesTheMeshPointAndItsTextureCoordinates)
{
  const auto model = modelWithView({0.5, -0.3});
  const auto face = run(*model, headPose(0, 0.0), false);
  const auto& ids = FaceOutputDataGeneratorV2::landmarkIds();
  ASSERT_EQ(ids.size(), 38u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 702);
  ASSERT_EQ(face.landmarks().size(), 38u);
  for (const std::int32_t id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(face.hasLandmark(id));
    expectLandmark(face.landmarks().at(id), model->mesh()->hLandmark(id));
  }
  EXPECT_FALSE(face.faceTextureOutputData());
}

TEST_F(FaceOutputDataGeneratorTest, FirstViewWithMoreThanTheCoreLandmarksReplacesTheMeasuredOnes)
{
  const auto model = modelWithView();
  // The view's head frame differs from the model's by a similarity S.
  const ov::projgeom::Similarity3D S(1.1,
                                     RotationQuaternion<double>(0.99, 0.05, -0.1, 0.03,
                                                                ov::projgeom::normalizeComponents),
                                     dVector3(0.01, -0.02, 0.03));
  const ov::projgeom::Similarity3D S_inv = S.inverse();
  auto& raw = model->view(0)->landmarks();
  for (std::int32_t id = 0; id < 8; ++id)
    raw[id].h_point = S_inv.transformPoint(model->referencePoint(static_cast<std::size_t>(id)));

  // Eight landmarks: all stay at the mesh's points.
  {
    FaceOutputDataGeneratorV2 fresh;
    ov::eod::FaceOutputDataV2 face;
    fresh.setFaceOutputData(*frame, *model, headRecord(headPose(0, 0.0)), face, false);
    for (const std::int32_t id : FaceOutputDataGeneratorV2::landmarkIds())
      expectLandmark(face.landmarks().at(id), model->mesh()->hLandmark(id));
  }

  // Measured points of the lip, eyebrow and inner lip groups, and of ids never taken from
  // a view (the core ones are its reference points, consistent with S).
  const dVector3 p(0.02, -0.03, 0.01);
  for (const std::int32_t id : {100, 105, 203, 301, 402, 500, 601, 702})
    raw[id].h_point = p + dVector3(id * 1e-4, 0, 0);
  FaceOutputDataGeneratorV2 fresh;
  ov::eod::FaceOutputDataV2 face;
  fresh.setFaceOutputData(*frame, *model, headRecord(headPose(0, 0.0)), face, false);
  ASSERT_EQ(face.landmarks().size(), 38u);
  for (const std::int32_t id : FaceOutputDataGeneratorV2::landmarkIds()) {
    SCOPED_TRACE(id);
    const bool measured = id == 100 || id == 105 || id == 203 || id == 301 || id == 402;
    const dVector3 expected =
        measured ? S.transformPoint(p + dVector3(id * 1e-4, 0, 0)) : model->mesh()->hLandmark(id);
    expectLandmark(face.landmarks().at(id), expected);
  }
}

TEST_F(FaceOutputDataGeneratorTest, TextureOnlyWhenWantedTrackedAndFacingTheCamera)
{
  const auto model = modelWithView();
  struct Case
  {
    const char* what;
    bool wanted;
    bool tracked;
    int axis;
    double degrees;
    bool texture;
  };
  // The bounds lie a hair inside or outside, as an angle comes back from the quaternion
  // within rounding of the one it was made from.
  constexpr double hair = 1e-9;
  const Case cases[] = {
      {"frontal", true, true, 0, 0.0, true},
      {"not wanted", false, true, 0, 0.0, false},
      {"not tracked", true, false, 0, 0.0, false},
      {"31 degrees about x", true, true, 0, 31.0, false},
      {"30 degrees about x", true, true, 0, 30.0 - hair, true},
      {"-15 degrees about x", true, true, 0, -15.0 + hair, true},
      {"-16 degrees about x", true, true, 0, -16.0, false},
      {"10 degrees about y", true, true, 1, 10.0 + hair, false},
      {"-10 degrees about y", true, true, 1, -10.0 - hair, false},
      {"9.9 degrees about y", true, true, 1, 9.9, true},
      {"-9.9 degrees about y", true, true, 1, -9.9, true},
      {"40 degrees about z", true, true, 2, 40.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto face = run(*model, headPose(c.axis, c.degrees * kDeg), c.wanted, c.tracked);
    EXPECT_EQ(face.landmarks().size(), 38u);
    EXPECT_EQ(face.faceTextureOutputData() != nullptr, c.texture);
  }
}

TEST_F(FaceOutputDataGeneratorTest, TextureShowsTheFrameWhereItsPixelsMap)
{
  const auto model = modelWithView();
  const auto face = run(*model, headPose(0, 0.0), true);
  const auto texture = face.faceTextureOutputData();
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->textureType(), 0);
  const auto projection = texture->textureProjection();
  EXPECT_FLOAT_EQ(projection[0], 128.0f);
  EXPECT_FLOAT_EQ(projection[1], 96.0f);
  EXPECT_FLOAT_EQ(projection[2], static_cast<float>(256 * 0.4 / 0.24));
  EXPECT_FLOAT_EQ(projection[3], static_cast<float>(-256 * 0.4 / 0.24));
  const auto image = texture->textureImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 256u);
  EXPECT_EQ(image->height(), 256u);
  EXPECT_EQ(image->imageFormat(), 21);
  ASSERT_GE(image->bytesPerLine(), 3u * 256u);

  // Texture pixel (c, r) shows head point X = (128 − c) / 1066.67, Y = (96 − r) / 1066.67
  // on the face plane, seen by the camera half a metre away. The affine fit over the
  // reference points (which lie near that plane) puts it within a pixel or so.
  const double z = 0.5 + model->referencePoint(0)[2];
  for (const auto& [c, r] : {std::pair{128, 96}, std::pair{100, 80}, std::pair{150, 120}}) {
    SCOPED_TRACE(c * 1000 + r);
    const double X = (128.0 - c) / 1066.6667, Y = (96.0 - r) / 1066.6667;
    const double col = 128 + 300 * X / z, row = 120 + 300 * Y / z;
    const std::uint8_t* px = image->pixels() + r * image->bytesPerLine() + 3 * c;
    EXPECT_NEAR(px[0], col, 2.0);
    EXPECT_NEAR(px[1], row, 2.0);
    EXPECT_EQ(px[2], 7);
  }
}

TEST_F(FaceOutputDataGeneratorTest, TextureLandmarksAreTheFirstFaceFrameVertices)
{
  for (const std::vector<double>& coefficients : {std::vector<double>{}, std::vector<double>{1.0, 0.5, -0.5}}) {
    const auto model = modelWithView(coefficients);
    FaceOutputDataGeneratorV2 fresh;
    ov::eod::FaceOutputDataV2 face;
    fresh.setFaceOutputData(*frame, *model, headRecord(headPose(0, 0.0)), face, true);
    const auto texture = face.faceTextureOutputData();
    ASSERT_TRUE(texture);
    const auto& landmarks = texture->landmarks();
    ASSERT_EQ(landmarks.size(), 24u);
    const auto& vertices = model->mesh()->faceFrameMesh()->vertices();
    for (std::int32_t i = 0; i < 24; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(landmarks.contains(800 + i));
      const auto& v = vertices[static_cast<std::size_t>(i)];
      expectLandmark(landmarks.at(800 + i), dVector3(v[0], v[1], v[2]));
    }
  }
}

TEST_F(FaceOutputDataGeneratorTest, MeshLandmarksAreCachedUntilTheReferencePointsChange)
{
  const auto model = modelWithView();
  const dVector3 before = model->mesh()->hLandmark(700);
  (void)run(*model, headPose(0, 0.0), false);

  // Move every face vertex (the reference points stay as computed): the cache holds.
  auto vertices = model->mesh()->faceMesh()->vertices();
  for (auto& v : vertices)
    v[0] += 0.01f;
  model->mesh()->faceMesh()->setVertices(vertices);
  ASSERT_GT(std::abs(model->mesh()->hLandmark(700)[0] - before[0]), 0.005);
  expectLandmark(run(*model, headPose(0, 0.0), false).landmarks().at(700), before);

  // A new shape moves the reference points: the caches are renewed.
  model->mesh()->setShape({0.8});
  expectLandmark(run(*model, headPose(0, 0.0), false).landmarks().at(700),
                 model->mesh()->hLandmark(700));
}

TEST_F(FaceOutputDataGeneratorTest, ReferencePointsOnOneLineGiveNoTexture)
{
  // Without views, with the core landmark vertices moved onto one line of the face.
  auto model = std::make_shared<HeadModelV1>();
  auto vertices = model->mesh()->faceMesh()->vertices();
  for (std::int32_t id = 0; id < 8; ++id)
    vertices[headmodel_test::coreLandmarkVertex(id)] = ov::vector::fVector3(0.01f * (id - 4), 0.0f, 0.02f);
  model->mesh()->faceMesh()->setVertices(vertices);
  model->mesh()->transform(dEuclidean3D());
  const auto face = run(*model, headPose(0, 0.0), true);
  EXPECT_EQ(face.landmarks().size(), 38u);
  EXPECT_FALSE(face.faceTextureOutputData());
}

TEST_F(FaceOutputDataGeneratorTest, LandmarkListsOfDifferentLengthsAreRefused)
{
  ov::eod::FaceOutputDataV2 face;
  const auto fatal = headtracking_test::fatalOf(
      [&] { generator.addLandmarks({0, 1}, {dVector3(0, 0, 0)}, face); });
  EXPECT_TRUE(fatal.thrown);
  EXPECT_EQ(fatal.message, "Precondition failure: ids.size() == h_points.size()");
  EXPECT_TRUE(face.landmarks().empty());
}

} // namespace face_output_data_generator_test
