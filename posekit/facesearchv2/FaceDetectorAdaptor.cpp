/*
 * Puts the CPU face detector behind the adaptor interface that the searcher uses. Search and
 * update wrap the frame in a one-frame list and use a search state that lives for that call only,
 * so what must last between frames stays in the detector; the other operations pass straight
 * through to it.
 */
#include "posekit/facesearchv2/FaceDetectorAdaptor.h"

#include "posekit/facedetection/FaceDetector.h"

namespace ov_ks_fsv2 {

// The only virtual function of the base class that is not pure, defined here so that it needs no
// body in the header.
FaceDetectorAdaptor::~FaceDetectorAdaptor() = default;

namespace {

/// The level-0 detector on the CPU, shared with nobody else.
class NonCudaFaceDetectorAdaptor final : public FaceDetectorAdaptor
{
public:
  explicit NonCudaFaceDetectorAdaptor(const ov::string::String& bundle_list)
      : _detector(std::make_shared<facedetector::FaceDetector>(bundle_list))
  {
  }
  bool usesCuda() const override { return false; }
  void reset() override { _detector->reset(); }
  bool search(const std::shared_ptr<ov::camera::VideoFrame>& frame, FaceResults& face_results) override
  {
    facedetector::FaceDetector::SearchState state;
    const bool found = _detector->search({frame}, state);
    face_results = std::move(state.face_results);
    return found;
  }
  bool update(const std::shared_ptr<ov::camera::VideoFrame>& frame, FaceResults& face_results) override
  {
    // The caller's faces seed a fresh state, the detector works on them there, and what it leaves
    // in the state replaces the caller's list, also when the call returns false.
    facedetector::FaceDetector::SearchState state;
    state.face_results = face_results;
    const bool found = _detector->update({frame}, state);
    face_results = std::move(state.face_results);
    return found;
  }
  facedetector::FaceDetectorSettings settings() const override { return _detector->settings(); }
  void setSettings(const facedetector::FaceDetectorSettings& settings) override
  {
    _detector->setSettings(settings);
  }
  ov::facesearch::FaceSearcherConstraints constraints() const override
  {
    return _detector->constraints();
  }
  const ov::facesearch::FaceSearcherConstraints&
  setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override
  {
    // The return value is read back from the detector after the change, so a caller sees what the
    // detector now reports rather than its own argument.
    _detector->setConstraints(constraints);
    return _detector->constraints();
  }
  ov::facesearch::FaceSearcherHints hints() const override { return _detector->hints(); }
  const ov::facesearch::FaceSearcherHints&
  setHints(const ov::facesearch::FaceSearcherHints& hints) override
  {
    _detector->setHints(hints);
    return _detector->hints();
  }
  std::uint32_t currentFaceCount() const override { return _detector->currentFaceCount(); }
  void setCurrentFaceCount(std::uint32_t current_face_count) override
  {
    _detector->setCurrentFaceCount(current_face_count);
  }

private:
  std::shared_ptr<facedetector::FaceDetector> _detector;
};

} // namespace

FaceDetectorAdaptorPtr makeNonCudaFaceDetectorAdaptor(const ov::string::String& bundle_list)
{
  return std::make_shared<NonCudaFaceDetectorAdaptor>(bundle_list);
}

} // namespace ov_ks_fsv2
