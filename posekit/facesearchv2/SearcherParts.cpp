#include "posekit/facesearchv2/SearcherParts.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/EyeOpennessCheck.h"
#include "posekit/facefeatures/GlassesDetector.h"
#include "posekit/facefeatures/HeadModelMesh.h"

namespace ov::facesearchv2 {

Level1Search::~Level1Search() = default;
LipSearch::~LipSearch() = default;
EyebrowSearch::~EyebrowSearch() = default;
GlassesClassification::~GlassesClassification() = default;
ResultValidation::~ResultValidation() = default;

namespace {

using ov_ks_fsv2::facialfeaturedetector::FaceSearcherLevel1V2;

class SystemLevel1Search final : public Level1Search
{
public:
  explicit SystemLevel1Search(const ov::string::String& model_variant)
      : _searcher(ov_ks_fsv2::kelp::HeadModelMesh(), model_variant)
  {
  }
  Level1Settings settings() const override { return _searcher.settings(); }
  void setSettings(const Level1Settings& settings) override { _searcher.setSettings(settings); }
  void setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override
  {
    _searcher.setConstraints(constraints);
  }
  void reset() override { _searcher.reset(); }
  bool search(const std::shared_ptr<ov::camera::VideoFrame>& frame,
              const std::vector<Level1Face>& faces, Level1Outputs& outputs) override
  {
    return _searcher.search(frame, faces, outputs);
  }
  bool searchSingleFrame(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                         const std::vector<Level1Face>& faces, Level1Outputs& outputs) override
  {
    return _searcher.searchSingleFrame(frame, faces, outputs);
  }

private:
  FaceSearcherLevel1V2 _searcher;
};

// The lip and eyebrow shape models are not part of this build: no shape is fitted.
class ModelessLipSearch final : public LipSearch
{
public:
  FeatureShape search(const ov::camera::VideoFrame&, const ov::projgeom::Euclidean3D<double>&,
                      const std::vector<ov::vector::dVector3>&) override
  {
    return {};
  }
};

class ModelessEyebrowSearch final : public EyebrowSearch
{
public:
  void search(const ov::camera::VideoFrame&, const ov::projgeom::Euclidean3D<double>&,
              const std::vector<ov::vector::dVector3>&, const std::vector<ov::vector::dVector3>&,
              FeatureShape& right, FeatureShape& left) override
  {
    right = {};
    left = {};
  }
};

class SystemGlassesClassification final : public GlassesClassification
{
public:
  explicit SystemGlassesClassification(const ov::string::String& model_variant)
      : _detector(model_variant)
  {
  }
  bool wearsGlasses(const ov::image::Image<ov::image::GRAY_8U>& image,
                    const std::vector<ov::vector::dVector3>& core_points,
                    const ov::projgeom::Euclidean3D<double>& head_pose) override
  {
    return _detector.detect(image, core_points, head_pose);
  }

private:
  ov_ks_fsv2::kelp::GlassesDetector _detector;
};

class EyeOpennessValidation final : public ResultValidation
{
public:
  explicit EyeOpennessValidation(const ov::string::String& model_variant) : _check(model_variant)
  {
  }
  bool passes(const ov::facesearch::FaceSearcherResult& result, double threshold) override
  {
    return _check.eyesOpen(result, threshold);
  }

private:
  ov_ks_fsv2::eyeclosure::EyeOpennessCheck _check;
};

} // namespace

SearcherParts SearcherParts::defaults()
{
  SearcherParts parts;
  parts.make_cpu_detector = &ov_ks_fsv2::makeNonCudaFaceDetectorAdaptor;
  parts.make_level1 = [](const ov::string::String& v) -> std::unique_ptr<Level1Search> {
    return std::make_unique<SystemLevel1Search>(v);
  };
  parts.make_lips = [](const ov::string::String&) -> std::unique_ptr<LipSearch> {
    return std::make_unique<ModelessLipSearch>();
  };
  parts.make_eyebrows = [](const ov::string::String&) -> std::unique_ptr<EyebrowSearch> {
    return std::make_unique<ModelessEyebrowSearch>();
  };
  parts.make_glasses = [](const ov::string::String& v) -> std::unique_ptr<GlassesClassification> {
    return std::make_unique<SystemGlassesClassification>(v);
  };
  parts.make_validation = [](const ov::string::String& v) -> std::unique_ptr<ResultValidation> {
    return std::make_unique<EyeOpennessValidation>(v);
  };
  return parts;
}

} // namespace ov::facesearchv2
