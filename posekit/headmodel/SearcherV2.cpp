/*
 * Runs one step of the search for a lost head: the pose matrix proposes a pose, the evaluator
 * refines it against the frame, and the acceptance tests decide whether the caller gets it. Poses
 * reported by tracking go back into the matrix and so bear on later proposals. The matrix, the
 * evaluator and the searcher work from one shared settings object, which has to be replaced in all
 * three together.
 */
#include "posekit/headmodel/SearcherV2.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/HeadPoseEvaluator.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <algorithm>

namespace HeadTrackerPack {

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

constexpr const char* kSearch = "HeadTrackerPack::SearcherV2::search";

} // namespace

// _settings is declared before the matrix and the evaluator, so it already exists when their
// initialisers receive it. Moving the declarations would hand them an empty pointer.
SearcherV2::SearcherV2()
    : _settings(std::make_shared<SearchStateV2Settings>()),
      _pose_matrix(std::make_unique<DiscretizedPoseMatrix>(_settings, dVector3(-90, -90, -90),
                                                           dVector3(90, 90, 90), 0.2, 4.5)),
      _evaluator(std::make_unique<HeadPoseEvaluator>(_settings))
{
  // The clip planes repeat the depth range given to the matrix above. The angle below is in
  // radians: 2π/3, or 120°.
  _pose_limits.setNearAndFarClipPlanes(0.2, 4.5);
  _pose_limits.setMaxAngleHeadCamZAxes(2.0943951023931953);
  auto renderer = std::make_shared<RenderPack::Renderer_OpenGL_1_1>();
  renderer->setAutoRegistration(true);
  _evaluator->setRenderer(renderer);
}

SearcherV2::~SearcherV2() = default;

bool SearcherV2::search(const std::shared_ptr<CameraPack::VideoFrame>& frame, double frame_rate,
                        dEuclidean3D& pose)
{
  // Written as a negated comparison so that a NaN rate is turned away along with zero and negative
  // ones.
  if (!(frame_rate > 0.0)) {
    // A camera that pushes its images reports no rate until it has measured one; the
    // matrix cannot pace its draws without it.
    if (!_rate_warning_given)
      Debug::logMessage("WARNING: No frame rate yet when trying to generate head pose hypothesis; "
                        "the search waits for the camera to measure it.",
                        Debug::CodeLocation(__LINE__, "searcherv2", kSearch));
    // The flag is never cleared, so later steps without a rate fail silently.
    _rate_warning_given = true;
    return false;
  }
  // The hypothesis and the refined pose stay in locals, and pose is assigned only after the last
  // test, which keeps the caller's value intact on each failure path.
  dEuclidean3D hypothesis;
  if (!_pose_matrix->generateHeadPoseHypothesis(static_cast<float>(frame_rate), hypothesis)) {
    Debug::logMessage("WARNING: Pose out of bounds when trying to generate head pose hypothesis. "
                      "Are the camera lens parameters correct?",
                      Debug::CodeLocation(__LINE__, "searcherv2", kSearch));
    return false;
  }
  dEuclidean3D refined;
  unsigned inliers = 0;
  const ov::image::ImagePyramid& pyramid = frame->sourceImage();
  if (!_evaluator->evaluateHeadPoseHypothesis(pyramid, hypothesis, refined, inliers))
    return false;
  if (!accepts(inliers, refined, pyramid.sourceImage()->transformChain()))
    return false;
  pose = refined;
  return true;
}

bool SearcherV2::accepts(unsigned inliers, const dEuclidean3D& refined,
                         const ov::image::coords::ImageTransformChain& chain) const
{
  // The comparison is strict: with the default of 10, 11 inliers are needed. Clamping at 0 before
  // the cast keeps a negative setting from becoming a huge unsigned threshold.
  if (!(inliers > static_cast<unsigned>(std::max(0, _settings->minFoundFeatures().value()))))
    return false;
  if (!_pose_limits.facingCamera(chain, refined))
    return false;
  const double z = refined.translation().z();
  // Refinement may move the head out of the depths the hypothesis was drawn from, so the depth is
  // tested again here. The bounds are literals, so other pose limits set through setPoseLimits
  // leave them as they are. A NaN depth fails.
  return z > 0.2 && z < 4.5;
}

void SearcherV2::addPose(const dEuclidean3D& pose)
{
  _pose_matrix->addPose(pose);
}

void SearcherV2::initialiseFromPose(const dEuclidean3D& pose)
{
  _pose_matrix->initialiseFromPose(pose);
}

void SearcherV2::setReferencePose(const dEuclidean3D& pose)
{
  _pose_matrix->setReferencePose(pose);
}

void SearcherV2::setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model)
{
  _evaluator->setHeadModel(head_model);
}

const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& SearcherV2::headModel() const
{
  return _evaluator->headModel();
}

const ov::image::Image<ov::image::GRAY_8U>& SearcherV2::renderedImage() const
{
  return _evaluator->cacheItem().rendered;
}

void SearcherV2::setSettings(const std::shared_ptr<SearchStateV2Settings>& settings)
{
  // Replacing the pointer in only one place would leave minFoundFeatures here and the matrix's and
  // evaluator's parameters coming from different objects.
  _settings = settings;
  _pose_matrix->setSettings(settings);
  _evaluator->setSettings(settings);
}

} // namespace HeadTrackerPack
