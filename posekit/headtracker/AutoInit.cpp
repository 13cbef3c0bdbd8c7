/*
 * Turns the settings into one face search step per frame and reports the outcome as a result, a
 * drawing or a log line. AutoInit::search first lets setFSSettings push changed settings into the
 * searcher, then tracks the frame and asks the searcher which result it prefers. A found face goes
 * to drawFace if there is an overlay; otherwise logRefusals explains the step from the searcher's
 * account of its last search, so it has to run before the next one.
 */
#include "posekit/headtracker/AutoInit.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherInterface.h"
#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/facesearchv2/SearchAccount.h"
#include "posekit/foundation/Logging.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/RotationOrder.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/OverlayData.h"

#include <QtCore/QString>
#include <QtGui/QColor>

#include <cmath>

namespace HeadTrackerPack {

namespace {

using ov::facesearch::dRange;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector2;

constexpr double kDegree = M_PI / 180.0;

dRange rangeOf(Property::ParamFloatRange& range)
{
  return dRange(range.lower().value(), range.upper().value());
}

fVector2 toOverlay(const dVector2& l)
{
  return fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
}

// Each position ends up in lens-image coordinates. Head-frame points go through the head's pose to
// the world and then through the source image's chain, while landmarks are already pixels of that
// image and need only l_from_p.
void drawFace(const ov::facesearch::FaceSearcherResult& face, videoLib::OverlayData* overlay)
{
  DEBUG_PRECONDITION(overlay);
  DEBUG_PRECONDITION(face.headOutputData);
  const QRgb yellow = qRgb(255, 255, 0);
  const float width = 1.0f;
  const ov::projgeom::Euclidean3D<double> w_RT_h =
      ov::facesearch::headPoseFromOutputData(*face.headOutputData);
  const ov::image::coords::ImageTransformChain& chain =
      ov::facesearch::sourceImageTransformChain(face);
  const auto project = [&](const dVector3& h) { return chain.l_from_w(w_RT_h.transformPoint(h)); };

  overlay->addCross(toOverlay(project(dVector3(0.0, 0.0, 0.0))), 10.0f, yellow, width);
  const dVector3 corners[] = {dVector3(0.05, 0.05, 0.0), dVector3(-0.05, 0.05, 0.0),
                              dVector3(-0.05, -0.1, 0.0), dVector3(0.05, -0.1, 0.0)};
  std::vector<fVector2> outline;
  for (const dVector3& corner : corners)
    outline.push_back(toOverlay(project(corner)));
  overlay->addPolygon(outline, false, true, yellow, width);

  videoLib::OverlayTextStyle style;
  const dVector2 anchor = project(corners[0]);
  style.position = toOverlay(dVector2(anchor.x(), anchor.y() + 15.0));
  const QString text = QStringLiteral("z = ") + QString::number(w_RT_h.translation().z(), 'f', 6);
  overlay->addText(text.toStdString(), style, yellow);

  for (const auto& [id, pixel] : face.landmarks) {
    (void)id;
    overlay->addCross(toOverlay(chain.l_from_p(pixel)), 3.0f, yellow, width);
  }
}

} // namespace

void logRefusals(const ov::facesearch::FaceSearcherInterface& searcher)
{
  // Leaves before any text is built, as search comes here on each frame that yields no face.
  if (ov::debug::log::loggingLevel() < 3)
    return;
  const auto* v2 = dynamic_cast<const ov::facesearchv2::FaceSearcherV2*>(&searcher);
  if (!v2)
    return;
  const ov::facesearchv2::SearchAccount& account = v2->lastSearchAccount();
  if (account.faces.empty()) {
    OV_LOG(3, ov::string::String("Auto-initialisation refused the frame: no face; the level-0 detector found none"));
    return;
  }
  // Taken by value: the block below rewrites refused and detail for the log, and the searcher's
  // own account has to stay as it was.
  for (ov::facesearchv2::FaceAccount face : account.faces) {
    // None means that no search step refused the face, so the result filter is what held it back.
    // The reason is put together here from the filter's limits, given in the order of %1 to %4.
    if (face.refused == ov::facesearchv2::RefusalStep::None) {
      const ov::facesearch::FaceSearchFilter::Settings& filter = v2->resultFilter().settings();
      face.refused = ov::facesearchv2::RefusalStep::Filter;
      face.detail = QStringLiteral("not yet accepted: within %1 deg yaw and %2 deg pitch of the target after %3 s, "
                                   "else after %4 s")
                        .arg(filter.yaw_tolerance_deg)
                        .arg(filter.pitch_tolerance_deg)
                        .arg(filter.min_period_to_accept_target_pose.toSeconds())
                        .arg(filter.min_period_to_accept_non_target_pose.toSeconds())
                        .toStdString();
    }
    // The description is inserted last, because a later arg() would replace any numbered place
    // marker that the text itself contained.
    OV_LOG(3, ov::string::String(QStringLiteral("Auto-initialisation refused face %1: %2")
                                     .arg(face.faceCount)
                                     .arg(QString::fromStdString(ov::facesearchv2::describe(face)))));
  }
}

// Both coefficient settings and _coefficient_set start from the same text. Unless one is edited
// first, setFSSettings therefore finds no change of set, whichever light is chosen, and keeps the
// searcher built here.
AutoInit::AutoInit(const ov::string::String& coefficient_set)
    : _face_searcher(std::make_shared<ov::facesearchv2::FaceSearcherV2>(coefficient_set)),
      _settings(std::make_shared<AutoInitSettings>()), _coefficient_set(coefficient_set)
{
  const QString set = coefficient_set.qString();
  _settings->irCoefficients().set(set);
  _settings->visCoefficients().set(set);
}

AutoInit::~AutoInit() = default;

// Swaps the pointer without touching the searcher. If the new settings choose another coefficient
// set, the search that applies them also builds a new searcher.
void AutoInit::setSettings(const std::shared_ptr<AutoInitSettings>& settings)
{
  DEBUG_PRECONDITION(settings);
  _settings = settings;
}

void AutoInit::reset()
{
  _face_searcher->clear();
}

bool AutoInit::search(const std::shared_ptr<ov::camera::VideoFrame>& video_frame,
                      std::shared_ptr<ov::facesearch::FaceSearcherResult>& face,
                      videoLib::OverlayData* overlay)
{
  // The flag is cleared after setFSSettings returns, so when building a new searcher throws, the
  // settings stay marked as changed and the next search tries again.
  if (_settings->settingsChanged()) {
    setFSSettings();
    _settings->setSettingsChanged(false);
  }
  const int level = _settings->searchLevel().value();
  ov::facesearch::FaceSearcherResults results;
  _face_searcher->track(level, video_frame, results);
  // The searcher can have faces and still prefer none, for instance while its filter waits for the
  // minimum period. That counts as not found, as does an empty list.
  if (!_face_searcher->findPreferredResults(results) || results.empty()) {
    logRefusals(*_face_searcher);
    return false;
  }
  face = results.front();
  if (overlay)
    drawFace(*face, overlay);
  return true;
}

void AutoInit::setFSSettings()
{
  AutoInitSettings& s = *_settings;
  // Read from the current searcher before it may be replaced below, so that a new one inherits the
  // values no setting covers. The algorithm pointer also keeps its object alive once the old
  // searcher is gone.
  ov::facesearch::FaceSearcherConstraints constraints = _face_searcher->constraints();
  ov::facesearch::FaceSearcherResultOptions options = _face_searcher->resultOptions();
  ov::facesearch::FaceSearcherHints hints = _face_searcher->hints();
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> algorithm =
      _face_searcher->algorithmSettings();

  const bool infrared = s.infraredLight().value();
  const ov::string::String set(infrared ? s.irCoefficients().value() : s.visCoefficients().value());
  // Compares the texts, not the light setting: switching to infrared with equal IR and VIS texts
  // keeps the searcher and its history. The new searcher is built before either member changes, so
  // a throwing constructor leaves the old searcher and its set in place.
  if (!(set == _coefficient_set)) {
    Debug::logMessage("Changing FaceSearcher coefficient set to: " + set.toStdString(),
                      DEBUG_CODE_LOCATION);
    setFaceSearcher(std::make_shared<ov::facesearchv2::FaceSearcherV2>(set));
    _coefficient_set = set;
  }

  constraints.c_z = rangeOf(s.zRange());
  constraints.c_pitch_deg = rangeOf(s.pitchRange());
  constraints.c_yaw_deg = rangeOf(s.yawRange());
  constraints.c_roll_deg = rangeOf(s.rollRange());
  // Listed as roll, pitch, yaw to go with the ZXY order, and converted to radians: a target pitch
  // of 30 becomes about 0.5236. The angle ranges and tolerances stay in degrees.
  const dVector3 target(s.targetRoll().value() * kDegree, s.targetPitch().value() * kDegree,
                        s.targetYaw().value() * kDegree);
  constraints.target_pose = ov::projgeom::ops::toRotationQuaternion(target, ov::geom::ZXY);
  constraints.min_period_to_accept_target_pose =
      ov::timer::PreciseTimeValue(static_cast<double>(s.minPeriodTargetPose().value()));
  constraints.min_period_to_accept_non_target_pose =
      ov::timer::PreciseTimeValue(static_cast<double>(s.minPeriodNonTargetPose().value()));
  constraints.target_pose_pitch_tolerance_deg = s.pitchTolerance().value();
  constraints.target_pose_yaw_tolerance_deg = s.yawTolerance().value();

  options.detect_glasses = s.detectGlasses().value();
  options.define_lip_points = s.searchForLips().value();
  options.define_eyebrow_points = s.searchForEyebrows().value();
  // One face is asked for here and hinted at below, since search takes the front result and drops
  // any others.
  options.max_faces = 1;

  hints.num_faces_hint = 1u;
  hints.infrared_light_hint = infrared;

  // Null when the settings object is of another type; then both the fields below and the hand-over
  // at the end are skipped.
  auto* v2 = dynamic_cast<ov::facesearchv2::FaceSearcherV2AlgorithmSettings*>(algorithm.get());
  if (v2) {
    v2->search_update_motion_detection = s.motionDetection().value();
    v2->number_of_frames_temporal_filtering = s.maxFilterFrames().value();
    v2->min_number_of_used_frames_temporal_filtering = s.minFilterFrames().value();
    v2->strict = s.strict().value();
    // Uses the same period as the wait for a non-target pose, so that one setting moves both.
    v2->max_temporal_filtering_period =
        ov::timer::PreciseTimeValue(static_cast<double>(s.minPeriodNonTargetPose().value()));
  }

  _face_searcher->setConstraints(constraints);
  _face_searcher->setResultOptions(options);
  _face_searcher->setHints(hints);
  if (v2)
    _face_searcher->setVersionSpecificSettings(algorithm);
}

// Leaves _coefficient_set and the settings' changed flag alone. A searcher passed in from outside
// gets the settings at the next setFSSettings, and is replaced there if the chosen set differs
// from _coefficient_set.
void AutoInit::setFaceSearcher(const std::shared_ptr<ov::facesearch::FaceSearcherInterface>& face_searcher)
{
  DEBUG_PRECONDITION(face_searcher);
  _face_searcher = face_searcher;
}

} // namespace HeadTrackerPack
