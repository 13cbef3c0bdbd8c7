#include "posekit/facesearchv2/FaceDetectorAdaptor.h"

#include "posekit/foundation/ContractCheck.h"

namespace ov_ks_fsv2 {

FaceDetectorAdaptor::~FaceDetectorAdaptor() = default;

namespace {

class NonCudaFaceDetectorAdaptor final : public FaceDetectorAdaptor
{
public:
  bool usesCuda() const override { return false; }
  void reset() override {}
  bool search(const std::shared_ptr<ov::camera::VideoFrame>&, FaceResults& face_results) override
  {
    face_results.clear();
    return false;
  }
  bool update(const std::shared_ptr<ov::camera::VideoFrame>&, FaceResults& face_results) override
  {
    face_results.clear();
    return false;
  }
  facedetector::FaceDetectorSettings settings() const override { return _settings; }
  void setSettings(const facedetector::FaceDetectorSettings& settings) override
  {
    facedetector::checkFaceDetectorSettings(settings);
    _settings = settings;
  }
  ov::facesearch::FaceSearcherConstraints constraints() const override { return _constraints; }
  const ov::facesearch::FaceSearcherConstraints&
  setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override
  {
    _constraints = constraints;
    return _constraints;
  }
  ov::facesearch::FaceSearcherHints hints() const override { return _hints; }
  const ov::facesearch::FaceSearcherHints&
  setHints(const ov::facesearch::FaceSearcherHints& hints) override
  {
    _hints = hints;
    return _hints;
  }
  std::uint32_t currentFaceCount() const override { return _current_face_count; }
  void setCurrentFaceCount(std::uint32_t current_face_count) override
  {
    OV_PRECONDITION(current_face_count >= _current_face_count);
    _current_face_count = current_face_count;
  }

private:
  facedetector::FaceDetectorSettings _settings;
  ov::facesearch::FaceSearcherConstraints _constraints;
  ov::facesearch::FaceSearcherHints _hints;
  std::uint32_t _current_face_count = 0;
};

} // namespace

FaceDetectorAdaptorPtr makeNonCudaFaceDetectorAdaptor(const ov::string::String&)
{
  return std::make_shared<NonCudaFaceDetectorAdaptor>();
}

} // namespace ov_ks_fsv2
