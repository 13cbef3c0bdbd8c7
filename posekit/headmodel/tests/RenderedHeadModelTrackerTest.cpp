// The rendered head model tracker base on the synthetic head model: its candidate vertices,
// the pyramid level rule, the damping of vertical turns, and the GPU tracker's render
// target record.

#include "support/SyntheticHeadModel.h"

#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/RenderTarget.h"
#include "posekit/headmodel/RenderedHeadModelTracker.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/Kinematics.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rendered_head_model_tracker_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// The least a rendered tracker provides; its candidate list is open to the tests.
class ProbeTracker : public RenderedHeadModelTracker
{
public:
  ProbeTracker() : RenderedHeadModelTracker(std::make_shared<RdHeadTrackerSettings>()) {}

  // These overrides return fixed or empty values and track() does nothing, so the tests see the
  // behaviour of the base class alone.
  bool usesGpu() const override { return false; }
  void track(const std::shared_ptr<CameraPack::VideoFrame>&, const dEuclidean3D&,
             const dEuclidean3D&) override
  {
  }
  DebugImages debugImages() const override { return {}; }
  ov::image::coords::ImageTransformChain transformChain() const override { return {}; }
  std::pair<std::int32_t, std::int32_t> searchWindowSize() const override { return {0, 0}; }
  std::vector<TrackingFeature> trackingFeatures() const override { return {}; }
  std::size_t numTrackingFeatures() const override { return 0; }
  std::vector<TrackingFeature> inlierFeatures() const override { return {}; }
  std::size_t numInlierFeatures() const override { return 0; }
  double brightness() const override { return 128.0; }

  // Hands out the base's own list by reference, so that a test can plant a value and see whether
  // the base rebuilds the list.
  std::vector<std::int32_t>& candidates() { return _candidate_vertices; }
};

// Each call creates a separate model object with the same content. The view's pose is a half turn,
// 0.5 along z.
std::shared_ptr<RenderedHeadModelPack::HeadModelV1> syntheticModel()
{
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  model->addView(headmodel_test::syntheticView(
      dEuclidean3D(dEuclidean3D::Quaternion(0.0, 1.0, 0.0, 0.0), dVector3(0.0, 0.0, 0.5))));
  return model;
}

TEST(RenderedHeadModelTracker, CandidatesAreTheFaceVerticesLessTheExcludedOnesRebuiltForANewModel)
{
  ProbeTracker tracker;
  const auto model = syntheticModel();
  tracker.setHeadModel(model);
  const std::size_t n = model->mesh()->faceMesh()->vertices().size();
  const auto& excluded = RenderPack::HeadModelMesh::trackingVertexIds();
  // Together with the two loops below this fixes the list completely: strictly ascending means no
  // duplicates, none of the excluded ids occurs, and the count leaves no vertex out.
  ASSERT_EQ(tracker.candidateVertices().size(), n - excluded.size());
  for (std::size_t i = 1; i < tracker.candidateVertices().size(); ++i)
    EXPECT_LT(tracker.candidateVertices()[i - 1], tracker.candidateVertices()[i]);
  for (std::int32_t v : tracker.candidateVertices())
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), static_cast<std::uint32_t>(v)), 0) << v;

  // A list that could not come from the mesh acts as a marker. It survives setting the same model
  // object again, but not setting a new one with equal content, so identity decides and not the
  // data.
  tracker.candidates() = {7};
  tracker.setHeadModel(model);
  EXPECT_EQ(tracker.candidateVertices(), std::vector<std::int32_t>{7}) << "the same model keeps them";
  tracker.setHeadModel(syntheticModel());
  EXPECT_EQ(tracker.candidateVertices().size(), n - excluded.size());
  EXPECT_EQ(tracker.texturedMeshRenderer()->headModel(), tracker.headModel());
}

TEST(RenderedHeadModelTracker, ExcludedIdsBeyondTheMeshRemoveNothing)
{
  // Five vertices have ids 0 to 4, so 1 and 3 are removed, while 5 and 90 match nothing and are
  // not an error.
  EXPECT_EQ(candidateVertices(5, {1, 3, 5, 90}), (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(candidateVertices(3, {}), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(RenderedHeadModelTracker, TheLevelRuleKeepsThePreviousLevelWithinAHysteresis)
{
  // Without a previous level lambda is rounded, with ties going to the even number (2.5 gives 2,
  // 3.5 gives 4), and -0.7 is raised to 0. A previous level is kept while lambda is near it: 1.5
  // stays on 1 although rounding gives 2, and 2.59 stays on 2, but 2.6 moves to 3. After level 3,
  // 1.5 is too far away and is rounded to 2.
  struct Case
  {
    double lambda;
    std::optional<int> previous;
    int level;
  } cases[] = {{2.0, std::nullopt, 2}, {1.5, 1, 1},  {2.5, std::nullopt, 2}, {3.5, std::nullopt, 4},
               {-0.7, std::nullopt, 0}, {1.5, 3, 2}, {2.59, 2, 2},           {2.6, 2, 3}};
  // A case without a previous level is printed as -1 in the failure message.
  for (const Case& c : cases)
    EXPECT_EQ(RenderedHeadModelTracker::pyramidLevelFor(c.lambda, c.previous), c.level)
        << c.lambda << " after " << c.previous.value_or(-1);
}

TEST(RenderedHeadModelTracker, TheLevelFollowsTheHeadsSizeInTheSourceImage)
{
  ProbeTracker tracker;
  tracker.setHeadModel(syntheticModel());
  ov::image::coords::ImageTransformChain chain(
      ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480));
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(640, 480));
  // computePyramidLevel() receives just the pyramid and a pose, and the probe's transformChain()
  // is empty, so the camera has to come with the source image.
  image->setImageTransformChain(chain);
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(image);
  const auto at = [](double depth) {
    return dEuclidean3D(dEuclidean3D::Quaternion(0.0, 1.0, 0.0, 0.0), dVector3(0.0, 0.0, depth));
  };
  // The mean of the face rectangle's width and height in pixels. The assertions on it confirm that
  // the chosen depths give the head sizes the expected levels rely on.
  const auto across = [&](double depth) {
    const auto r = tracker.texturedMeshRenderer()->faceBoundingRect(chain, at(depth));
    return (r.cols() + r.rows()) / 2;
  };
  ASSERT_GE(across(0.23), 400);
  ASSERT_LT(across(0.23), 500);
  // The head size in units of 100 pixels is capped by the smaller image side, 480 / 100 = 4.8. The
  // base-2 logarithm is 2 for a size of 4 and about 2.26 at the cap, so both come out as level 2.
  EXPECT_EQ(tracker.computePyramidLevel(pyramid, at(0.23)), 2) << "log2(min(4, 4.8))";
  EXPECT_EQ(tracker.computePyramidLevel(pyramid, at(0.23), 2), 2);
  ASSERT_LT(across(1.5), 100);
  EXPECT_EQ(tracker.computePyramidLevel(pyramid, at(1.5)), 0) << "a head under 100 pixels";
  EXPECT_EQ(tracker.computePyramidLevel(pyramid, at(0.1)), 2) << "a head larger than the image: log2(4.8)";
}

TEST(RenderedHeadModelTracker, DampingTakesFivePercentOffTurnsAboutTheVertical)
{
  const double ten = 10.0 * M_PI / 180.0;
  // The axis stays and the angle is scaled by (1 - a) + 0.95 a, where a is the size of the unit
  // axis's y component. A turn about x or z has a = 0 and is unchanged. For equal turns about x
  // and y, a is about 0.707 and the factor about 0.965.
  struct Case
  {
    dVector3 rho;
    dVector3 damped;
  } cases[] = {
      {dVector3(0, ten, 0), dVector3(0, 0.95 * ten, 0)},
      {dVector3(ten, 0, 0), dVector3(ten, 0, 0)},
      {dVector3(0, 0, ten), dVector3(0, 0, ten)},
      {dVector3(ten, ten, 0), dVector3(ten, ten, 0) * ((1 - std::sqrt(0.5)) + 0.95 * std::sqrt(0.5))},
  };
  for (const Case& c : cases) {
    const dEuclidean3D pose(ov::kinematics::fromRotationVector(c.rho), dVector3(0.1, 0.2, 0.7));
    const dEuclidean3D damped = RenderedHeadModelTracker::dampVerticalRotation(pose);
    const dVector3 r = ov::kinematics::toRotationVector(damped.rotation());
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(r[i], c.damped[i], 1e-12) << i;
    EXPECT_EQ(damped.translation(), pose.translation());
  }
  // A zero rotation has no axis to take a y component from, so this case must come back unchanged
  // and not as NaN.
  const dEuclidean3D identity(dEuclidean3D::Quaternion(), dVector3(1, 2, 3));
  const dEuclidean3D same = RenderedHeadModelTracker::dampVerticalRotation(identity);
  EXPECT_EQ(same.rotation().w(), 1.0);
  EXPECT_EQ(same.translation(), identity.translation());
}

TEST(RenderedHeadModelTracker, TheRendererGoesToTheTexturedMeshRendererToo)
{
  ProbeTracker tracker;
  // A new tracker has neither renderer nor model, but its textured mesh renderer already exists,
  // so setRenderer() can pass the renderer on before a model is set.
  EXPECT_FALSE(tracker.renderer());
  EXPECT_FALSE(tracker.headModel());
  ASSERT_TRUE(tracker.texturedMeshRenderer());
  std::shared_ptr<RenderPack::Renderer> none;
  tracker.setRenderer(none);
  EXPECT_EQ(tracker.texturedMeshRenderer()->renderer(), none);
}

TEST(RenderTarget, ANewTargetIsEmptyAndACopyTakesOnlyTheFlagsNumbersAndDebugImages)
{
  RenderTarget target;
  EXPECT_TRUE(target.unbound);
  // Joined with && so that a single cleared flag fails the check; the pointers below are joined
  // with || so that a single set one does.
  EXPECT_TRUE(target.rendered_updated && target.background_updated && target.template_updated &&
              target.feature_updated);
  EXPECT_EQ(target.cols + target.rows + target.pyramid_level + target.spare, 0);
  EXPECT_FALSE(target.colour_texture || target.depth_texture || target.depth_copy ||
               target.rendered_image || target.feature_image || target.template_image ||
               target.work_images || target.renderer);
  EXPECT_EQ(target.rendered.cols(), 0);
  EXPECT_EQ(target.feature_mask.cols(), 0);

  target.unbound = false;
  target.cols = 640;
  target.rows = 480;
  target.pyramid_level = 1;
  target.spare = 9;
  // One flag is cleared and the others stay set, so the copy can be told from a newly constructed
  // target and from one that clears them all.
  target.background_updated = false;
  target.rendered.resize(ov::vector::iVector2(4, 3));
  ov::image::ops::create::set<ov::image::GRAY_8U>(77, target.rendered);
  target.feature_values.resize(ov::vector::iVector2(2, 2));
  ov::image::ops::create::set<ov::image::GRAY_32F>(0.5f, target.feature_values);
  target.colour_texture = std::make_shared<RenderPack::ImageTexture>(
      std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(8, 8)));
  target.chain = ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480));

  // The copy constructor leaves the textures and the transform chain at their defaults, although
  // both are set in the source, so a copy cannot stand in for the original as a target to render
  // into.
  const RenderTarget copy(target);
  EXPECT_FALSE(copy.unbound);
  EXPECT_EQ(copy.cols, 640);
  EXPECT_EQ(copy.rows, 480);
  EXPECT_EQ(copy.pyramid_level, 1);
  EXPECT_EQ(copy.spare, 9);
  EXPECT_FALSE(copy.background_updated);
  EXPECT_TRUE(copy.rendered_updated);
  ASSERT_EQ(copy.rendered.size(), ov::vector::iVector2(4, 3));
  // The last pixel of the 4 x 3 image, which shows that the copy reaches the end of the data.
  EXPECT_EQ(copy.rendered.rowPointer(2)[3], 77);
  EXPECT_NE(copy.rendered.rowPointer(0), target.rendered.rowPointer(0)) << "its own pixels";
  // The row pointer is not typed as float, so it is cast before the 32-bit values are read;
  // element 1 of row 1 is the last one of the 2 x 2 image.
  EXPECT_EQ(reinterpret_cast<const float*>(copy.feature_values.rowPointer(1))[1], 0.5f);
  EXPECT_FALSE(copy.colour_texture);
  EXPECT_FALSE(copy.chain.hasLensParameters());
}

} // namespace rendered_head_model_tracker_test
