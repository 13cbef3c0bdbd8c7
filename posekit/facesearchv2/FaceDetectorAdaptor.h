#pragma once
// The face searcher's view of its level-0 face detector. The searcher holds
// one adaptor by shared handle and swaps it when its settings call for the
// other kind (CPU or CUDA); the face count is handed over on a swap.
//
// search runs the detector on one frame with a fresh search state and returns
// the face results of that frame; update re-finds the given faces in a new
// frame. Adaptors are used from the searcher's thread only.

#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/foundation/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}

namespace ov_ks_fsv2 {

using FaceResults = std::vector<facedetector::FaceResult>;

class FaceDetectorAdaptor
{
public:
  FaceDetectorAdaptor() = default;
  FaceDetectorAdaptor(const FaceDetectorAdaptor&) = delete;
  FaceDetectorAdaptor& operator=(const FaceDetectorAdaptor&) = delete;
  virtual ~FaceDetectorAdaptor();

  virtual bool usesCuda() const = 0;
  virtual void reset() = 0;
  /// Replaces face_results by the faces found in the frame; true when there are any.
  virtual bool search(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                      FaceResults& face_results) = 0;
  /// Re-finds the given faces in the frame; true when any remain.
  virtual bool update(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                      FaceResults& face_results) = 0;
  virtual facedetector::FaceDetectorSettings settings() const = 0;
  virtual void setSettings(const facedetector::FaceDetectorSettings& settings) = 0;
  virtual ov::facesearch::FaceSearcherConstraints constraints() const = 0;
  virtual const ov::facesearch::FaceSearcherConstraints&
  setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) = 0;
  virtual ov::facesearch::FaceSearcherHints hints() const = 0;
  virtual const ov::facesearch::FaceSearcherHints&
  setHints(const ov::facesearch::FaceSearcherHints& hints) = 0;
  /// The largest face count issued.
  virtual std::uint32_t currentFaceCount() const = 0;
  /// requires: "current_face_count >= _current_face_count".
  virtual void setCurrentFaceCount(std::uint32_t current_face_count) = 0;
};

using FaceDetectorAdaptorPtr = std::shared_ptr<FaceDetectorAdaptor>;

/// The CPU adaptor: a FaceDetector of its own, built from the bundle list (which
/// chooses the level-0 model), every operation forwarded to it. search runs the detector on a
/// one-frame list with a fresh search state and hands back the state's face results; update
/// hands the given face results in the same way.
FaceDetectorAdaptorPtr makeNonCudaFaceDetectorAdaptor(const ov::string::String& bundle_list);

} // namespace ov_ks_fsv2
