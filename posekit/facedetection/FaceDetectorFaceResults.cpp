/*
 * Binds the detector's own state (settings, constraints, confidence curve, grid steps) to free
 * functions of the same names, which hold the algorithms. The three methods that create or merge
 * face results each build a fresh fitter, whose two callbacks lead back into this detector's
 * searchFace and isMotionConsistent. The two grid methods serve the search around known faces,
 * which groups poses by roll first and then by depth within each roll.
 */
#include "posekit/facedetection/FaceDetector.h"
#include "posekit/facedetection/SearchGrid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <optional>

namespace ov_ks_fsv2::facedetector {

// The callbacks keep `this` and references to the arguments, not copies, so a fitter must not
// outlive the call that supplied them. The merging methods pass the same frame_results on for
// modification, so the callbacks see its current contents.
FaceResultFitter FaceDetector::faceResultFitter(const FramePtr& frame,
                                                const std::vector<FrameResult>& frame_results,
                                                const FrameResultMap& frame_result_map) const
{
  FaceResultFitter fitter;
  fitter.fit = [this, &frame, &frame_results, &frame_result_map](const FaceGroup& face_group,
                                                                 FaceResult& face_result) {
    return searchFace(frame, frame_results, face_group, frame_result_map, face_result);
  };
  // The depth range is that of the current image under the constraints; it is only needed
  // once two results are close enough to be compared.
  auto z_range = std::make_shared<std::optional<std::pair<double, double>>>();
  // Capturing the shared pointer by value keeps the cached range alive after this method returns
  // and lets copies of the callback share it.
  fitter.isMotionConsistent = [this, &frame, &frame_results, &frame_result_map, z_range](
                                  const FaceResult& face_result_a, const FaceResult& face_result_b,
                                  const FaceGroup& face_group_b, double max_ratio) {
    // Tests the optional, not the pointer: the first comparison fills it and later ones through
    // this fitter reuse it. Each new fitter starts empty, so a range never carries over to another
    // frame.
    if (!*z_range)
      *z_range = computeCZRange(*frame->sourceImage().sourceImage(), _constraints,
                                 _settings.search_far_end);
    return isMotionConsistent(frame_results, frame_result_map, face_result_a, face_result_b,
                              face_group_b, **z_range, max_ratio);
  };
  return fitter;
}

void FaceDetector::initialFaceResults(const FramePtr& frame, const FaceGroups& groups_by_label,
                                      std::vector<FrameResult>& frame_results,
                                      const FrameResultMap& frame_result_map,
                                      FaceResultMap& face_results)
{
  // The qualifier is needed: unqualified, the name would find the member itself. Only this call
  // passes _face_counter, and only this method is not const.
  facedetector::initialFaceResults(groups_by_label, frame_results,
                                   faceResultFitter(frame, frame_results, frame_result_map),
                                   _face_counter, _confidence_curve, face_results);
}

void FaceDetector::mergeFaceResults(const FramePtr& frame, std::vector<FrameResult>& frame_results,
                                    const FrameResultMap& frame_result_map,
                                    FaceResultMap& face_results) const
{
  facedetector::mergeFaceResults(frame_results,
                                 faceResultFitter(frame, frame_results, frame_result_map),
                                 _confidence_curve, face_results);
}

void FaceDetector::tryMergeFaceResults(const FramePtr& frame, std::uint32_t face_count0,
                                       std::uint32_t face_count1,
                                       std::vector<FrameResult>& frame_results,
                                       const FrameResultMap& frame_result_map,
                                       FaceResultMap& face_results) const
{
  facedetector::tryMergeFaceResults(face_count0, face_count1, frame_results,
                                    faceResultFitter(frame, frame_results, frame_result_map),
                                    _confidence_curve, face_results);
}

void FaceDetector::currentFaceResults(const FramePtr& frame, const FaceResultMap& face_results,
                                      std::vector<FaceResult>& output) const
{
  facedetector::currentFaceResults(face_results, frame->upTime(),
                                   _constraints.min_level0_head_position_confidence, output);
}

// searchFrame uses each value in c_rolls as a key into c_roll_map, so both must hold identical
// doubles.
void FaceDetector::computeCDiscretisedRoll(const std::vector<ov::projgeom::dEuclidean3D>& poses,
                                           PosesByGridValue& c_roll_map,
                                           std::vector<double>& c_rolls) const
{
  facedetector::computeCDiscretisedRoll(poses, _roll_step_deg, _detection_window.reference_rotation,
                                        c_roll_map, c_rolls);
}

// Poses must come through both groupings unchanged, because searchFrame traces each back to its
// face by equality and checks that a match exists.
void FaceDetector::computeCDiscretisedZ(const std::vector<ov::projgeom::dEuclidean3D>& poses,
                                        PosesByGridValue& c_z_map, std::vector<double>& c_zs) const
{
  facedetector::computeCDiscretisedZ(poses, _depth_factor, c_z_map, c_zs);
}

} // namespace ov_ks_fsv2::facedetector
