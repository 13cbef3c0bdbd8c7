/*
 * Turns a queue of cloned per-frame results into a ranked list of faces. Each update appends at
 * most one entry at the back and trims at the front, which relies on times that do not go
 * backwards. A pick regroups the queue by face, drops faces with too short a span, and measures
 * the rest against the target rotation, keeping one candidate per face. Faces accepted in the
 * first pass leave the working map before the longer period is applied, so no face is returned
 * twice.
 */
#include "posekit/facedetection/FaceSearchFilter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::facesearch {

using ov::string::String;
using ov::timer::PreciseTimeValue;
using Quaternion = ov::projgeom::RotationQuaternion<double>;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// The id in the face output data is the map key: results of different frames with the same id are
// treated as one face.
std::uint32_t faceCountOf(const FaceSearcherResult& result)
{
  return static_cast<std::uint32_t>(result.faceOutputData->faceId());
}

// The rotation that takes the target pose to the identity: the conjugate of the target, with
// the quaternion's unit test and sign rule.
Quaternion referenceRotation(const ov::vector::dVector4& target_pose)
{
  return Quaternion(target_pose[0], -target_pose[1], -target_pose[2], -target_pose[3]);
}

// One result measured against the target pose.
struct Candidate
{
  // Shared with the filter's stored copy, not cloned; pickBestSuitableResults clones the winners
  // at the end.
  FaceSearcherResultPtr result;
  /// Angle of the head rotation to the target, 0 to pi.
  double angle = 0;
  /// Depth of the head in the camera frame.
  double z = 0;
  // Signed angles away from the target, so the tolerance test compares their absolute values.
  double pitch_deg = 0;
  double yaw_deg = 0;
};

// Brings the head rotation into camera coordinates and combines it with the reference. A head
// exactly at the target leaves the identity: w is 1 and the angle 0.
Candidate measure(const FaceSearcherResultPtr& result, const Quaternion& reference)
{
  const ov::image::coords::ImageTransformChain& chain = sourceImageTransformChain(*result);
  const ov::geom::Transform3DParameters c_T_w = chain.worldToCameraTransform();
  const ov::projgeom::Euclidean3D<double> head = headPoseFromOutputData(*result->headOutputData);

  Quaternion c_q_h(c_T_w.rw(), c_T_w.rx(), c_T_w.ry(), c_T_w.rz());
  c_q_h.multiply(head.rotation());
  Quaternion off_target = reference;
  off_target.multiply(c_q_h);

  // For a unit quaternion w is the cosine of half the rotation angle, so w = 0.966 gives about
  // 0.52 rad, or 30 degrees. Without the cap at 1, acos could return NaN, and the comparisons in
  // the selection and the sorts would lose their meaning.
  Candidate candidate;
  candidate.result = result;
  // The product is renormalised, so w may round a hair above 1.
  candidate.angle = 2.0 * std::acos(std::min(off_target.w(), 1.0));
  candidate.z = chain.c_from_w(head.translation())[2];
  // The first angle, about z, is not kept. Roll away from the target therefore cannot fail the
  // tolerance test, but it still enlarges the angle used for ranking.
  const ov::vector::dVector3 zxy = off_target.toEulerAngles(ov::geom::ZXY);
  candidate.pitch_deg = zxy[1] * kDegreesPerRadian;
  candidate.yaw_deg = zxy[2] * kDegreesPerRadian;
  return candidate;
}

// Of one face's results (oldest first), the one with the smallest angle to the target; the
// earliest of equal angles.
Candidate selectClosestToTargetPose(const FaceSearcherResults& results, const Quaternion& reference)
{
  OV_PRECONDITION(!results.empty());
  Candidate closest;
  // Needed because a default Candidate has angle 0, which no measured angle could beat. With
  // angles 0.4, 0.2 and 0.2 the first is taken unconditionally, the second replaces it and the
  // third does not.
  bool closest_to_target_pose = false;
  for (const FaceSearcherResultPtr& result : results) {
    Candidate candidate = measure(result, reference);
    if (!closest_to_target_pose || candidate.angle < closest.angle) {
      closest = std::move(candidate);
      closest_to_target_pose = true;
    }
  }
  OV_POSTCONDITION(closest_to_target_pose);
  return closest;
}

// The pairs (angle, z) (0.1, 0.9), (0.1, 0.6), (0.05, 1.2) become (0.05, 1.2), (0.1, 0.6), (0.1,
// 0.9). Full ties keep their incoming order, which for both callers comes down to the smaller face
// count first.
void sortByAngleThenDepth(std::vector<Candidate>& candidates)
{
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.angle != b.angle)
      return a.angle < b.angle;
    return a.z < b.z;
  });
}

// The span over which a face was seen: from the frame of its oldest result to that of its
// newest.
PreciseTimeValue detectionSpan(const FaceSearcherResults& results)
{
  // Just the two ends count: results at 2.0, 2.5 and 3.1 s span 1.1 s. A single result spans zero
  // and passes only a period of zero.
  OV_CHECKCONDITION(!results.empty());
  return results.back()->videoFrame->upTime() - results.front()->videoFrame->upTime();
}

void keepFacesSeenFor(std::map<std::uint32_t, FaceSearcherResults>& faces,
                      const PreciseTimeValue& period)
{
  // A span equal to the period is long enough; only shorter ones are erased.
  std::erase_if(faces, [&](const auto& face) { return detectionSpan(face.second) < period; });
}

String position(const FaceSearcherResult& result)
{
  const std::vector<double> p = result.headOutputData->pos();
  return "[" + String::number(p[0]) + ", " + String::number(p[1]) + ", " + String::number(p[2]) +
         "]";
}

} // namespace

void FaceSearchFilter::setSettings(const Settings& settings)
{
  OV_PRECONDITION(settings.min_period_to_accept_target_pose >= 0);
  // Keeps the longer period non-negative too, so trimming at the time of a new entry cannot drop
  // that entry.
  OV_PRECONDITION(settings.min_period_to_accept_non_target_pose >=
                  settings.min_period_to_accept_target_pose);
  OV_PRECONDITION(settings.pitch_tolerance_deg >= 0);
  OV_PRECONDITION(settings.pitch_tolerance_deg <= 90);
  OV_PRECONDITION(settings.yaw_tolerance_deg >= 0);
  OV_PRECONDITION(settings.yaw_tolerance_deg <= 90);
  // A target that is no unit rotation would make every later pick fail.
  referenceRotation(settings.target_pose);
  // Assigned only after all checks have passed. Nothing is trimmed here: a shorter keeping period
  // acts on the queue at the next update.
  _settings = settings;
}

void FaceSearchFilter::update(const PreciseTimeValue& time, const FaceSearcherResults& results)
{
  // Grouping, measuring and cloning dereference these pointers later without testing them again.
  for (const FaceSearcherResultPtr& result : results)
    OV_PRECONDITION(result && result->headOutputData && result->faceOutputData &&
                    result->videoFrame);
  // A frame without faces adds no entry but still trims, so faces expire while nothing is
  // detected. Until then lastResults keeps returning the last frame that had results.
  if (!results.empty()) {
    String face_counts;
    for (const FaceSearcherResultPtr& result : results) {
      if (!face_counts.isEmpty())
        face_counts += ",";
      face_counts += String::number(faceCountOf(*result));
    }
    OV_LOG(3, "Storing new result for face_counts: " + face_counts);
    // Copied before the queue changes: a failed copy stores nothing.
    StoredResults entry{time, cloneResults(results)};
    _results_queue.push_back(std::move(entry));
  }
  trimOldResults(time);
}

const FaceSearcherResults& FaceSearchFilter::lastResults() const
{
  OV_PRECONDITION(!_results_queue.empty());
  // The reference points into the queue and ends with its entry, for example at clear or when an
  // update trims it.
  return _results_queue.back().results;
}

void FaceSearchFilter::trimOldResults(const PreciseTimeValue& time)
{
  // With a period of 5 s and time 12.0, an entry at 7.0 stays and one at 6.9 goes. The strict
  // comparison matters: were entries dropped at exactly the period, a span could not reach the
  // length that keepFacesSeenFor asks for.
  while (!_results_queue.empty() &&
         time - _results_queue.front().time > _settings.min_period_to_accept_non_target_pose)
    _results_queue.pop_front();
  if (_results_queue.empty())
    OV_LOG(3, String("No face(s) remaining."));
}

FaceSearchFilter::ResultsPerFace FaceSearchFilter::collectResultsPerFace() const
{
  // Walking the queue front to back puts the oldest result first in each list; detectionSpan and
  // the choice among equal angles depend on it. The pointers are shared with the queue.
  ResultsPerFace faces;
  for (const StoredResults& entry : _results_queue)
    for (const FaceSearcherResultPtr& result : entry.results)
      faces[faceCountOf(*result)].push_back(result);
  for (const auto& [face_count, results] : faces)
    OV_LOG(3, String("There are now %1 results for face_count %2")
                  .arg(String::number(static_cast<std::uint64_t>(results.size())),
                       String::number(face_count)));
  return faces;
}

void FaceSearchFilter::applyMinPeriodForTargetPose(ResultsPerFace& faces) const
{
  keepFacesSeenFor(faces, _settings.min_period_to_accept_target_pose);
}

void FaceSearchFilter::applyMinPeriodForNonTargetPose(ResultsPerFace& faces) const
{
  keepFacesSeenFor(faces, _settings.min_period_to_accept_non_target_pose);
}

FaceSearcherResults& FaceSearchFilter::pickBestSuitableResults(FaceSearcherResults& results) const
{
  const Quaternion reference = referenceRotation(_settings.target_pose);
  const double target_period_s = _settings.min_period_to_accept_target_pose.toSeconds();
  const double non_target_period_s = _settings.min_period_to_accept_non_target_pose.toSeconds();

  ResultsPerFace faces = collectResultsPerFace();
  applyMinPeriodForTargetPose(faces);
  OV_LOG(3, String("%1 face(s) have been continuously detected for longer than %2 secs")
                .arg(String::number(static_cast<std::uint64_t>(faces.size())),
                     String::number(target_period_s)));

  // Each face is represented by its single closest result, and the tolerance test below sees no
  // other result of that face.
  std::vector<Candidate> closest;
  for (const auto& [face_count, face_results] : faces)
    closest.push_back(selectClosestToTargetPose(face_results, reference));
  OV_LOG(3, String("%1 results from those faces are within to target pose constraints.")
                .arg(String::number(static_cast<std::uint64_t>(closest.size()))));

  // Sets the order of the walk and its log lines; sortByAngleThenDepth ranks the accepted faces
  // again afterwards.
  std::stable_sort(closest.begin(), closest.end(),
                   [](const Candidate& a, const Candidate& b) { return a.z < b.z; });
  std::vector<Candidate> accepted;
  for (Candidate& candidate : closest) {
    // With the default limits of 30 and 10 degrees, pitch -12 and yaw 9.9 pass, while yaw 10.0
    // fails. A tolerance of 0 accepts nothing.
    if (std::fabs(candidate.pitch_deg) < _settings.pitch_tolerance_deg &&
        std::fabs(candidate.yaw_deg) < _settings.yaw_tolerance_deg) {
      OV_LOG(3, String("OK. Selecting face closest to camera, within target pose: %1 pitch, %2 "
                       "yaw c_z %3")
                    .arg(String::number(candidate.pitch_deg), String::number(candidate.yaw_deg),
                         position(*candidate.result)));
      // Takes the face out of the second pass. This must come before the move below, which leaves
      // candidate.result null.
      faces.erase(faceCountOf(*candidate.result));
      accepted.push_back(std::move(candidate));
    }
  }
  sortByAngleThenDepth(accepted);
  if (accepted.empty())
    OV_LOG(3, String("No face found within target pose criteria."));

  // Only faces that missed the target pose are left here, and from now on their pose affects rank,
  // not acceptance.
  applyMinPeriodForNonTargetPose(faces);
  if (!faces.empty()) {
    OV_LOG(3, String("%1 face(s) have been detected for longer than %2 secs")
                  .arg(String::number(static_cast<std::uint64_t>(faces.size())),
                       String::number(non_target_period_s)));
    OV_LOG(3, String("OK. Selecting face with pose closest to target pose."));
    std::vector<Candidate> others;
    for (const auto& [face_count, face_results] : faces)
      others.push_back(selectClosestToTargetPose(face_results, reference));
    sortByAngleThenDepth(others);
    // Appended without a common sort, so target pose faces stay ahead even at a larger angle. A
    // face 17 degrees off in pitch alone (0.30 rad) precedes one 12 degrees off in yaw alone (0.21
    // rad), which fails the default yaw limit.
    std::move(others.begin(), others.end(), std::back_inserter(accepted));
  } else {
    OV_LOG(3, String("No face found that has been continuously detected for longer than %1 secs")
                  .arg(String::number(non_target_period_s)));
  }

  // Always new copies: a caller's change must not reach the stored results.
  results.clear();
  results.reserve(accepted.size());
  for (const Candidate& candidate : accepted)
    results.push_back(cloneResult(candidate.result));
  // Empty when neither pass accepted a face.
  return results;
}

} // namespace ov::facesearch
