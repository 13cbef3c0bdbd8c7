/*
 * Adapts the concrete feature searchers to the small interfaces the face searcher drives, and
 * supplies the factories that build them. Each adapter builds its searcher once from the bundle
 * list, holds it by value and forwards calls to it. The lip and eyebrow adapters also convert the
 * searcher's own shape type into a FeatureShape, pairing head-frame points with pixels, and return
 * empty shapes when nothing was fitted. The adapter types stay private to this file, so callers
 * reach them only through SearcherParts::defaults.
 */
#include "posekit/facesearchv2/SearcherParts.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/EyeOpennessCheck.h"
#include "posekit/facefeatures/EyebrowSearcherV2.h"
#include "posekit/facefeatures/GlassesDetector.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/MouthSearcher.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

namespace ov::facesearchv2 {

// The destructors are defined out of line so that, under the Itanium C++ ABI, each interface's
// vtable is emitted here once and not in every file that includes the header. They must stay
// virtual, because the parts are owned and deleted through base pointers.
Level1Search::~Level1Search() = default;
LipSearch::~LipSearch() = default;
EyebrowSearch::~EyebrowSearch() = default;
GlassesClassification::~GlassesClassification() = default;
ResultValidation::~ResultValidation() = default;

namespace {

using ov_ks_fsv2::facialfeaturedetector::FaceSearcherLevel1V2;

// Keeps no copy of the settings or constraints, so settings() reports what the wrapped searcher
// holds at that moment.
class SystemLevel1Search final : public Level1Search
{
public:
  explicit SystemLevel1Search(const ov::string::String& bundle_list)
      : _searcher(ov_ks_fsv2::kelp::HeadModelMesh(), bundle_list)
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
    // Must not be routed through search, which remembers the frame and so would let a single-frame
    // request affect later multi-frame ones.
    return _searcher.searchSingleFrame(frame, faces, outputs);
  }

private:
  FaceSearcherLevel1V2 _searcher;
};

/// The chain of the pyramid's grey source-resolution image, the one the feature searchers fit in.
ov::image::coords::ImageTransformChain searchChain(const ov::camera::VideoFrame& frame)
{
  return frame.image().imageY800(ov::vector::iVector2(0, 0))->transformChain();
}

// The mouth searcher gives head-frame points only; their pixels are computed here by projecting
// them with the same head pose the search was given.
class SystemLipSearch final : public LipSearch
{
public:
  explicit SystemLipSearch(const ov::string::String& bundle_list) : _searcher(bundle_list) {}
  FeatureShape search(const ov::camera::VideoFrame& frame,
                      const ov::projgeom::Euclidean3D<double>& head_pose,
                      const std::vector<ov::vector::dVector3>& core_points) override
  {
    // A disabled searcher leaves the default mouth without points: no shape.
    ov_ks_fsv2::kelp::MouthV2 mouth;
    _searcher.search(frame.image(), head_pose, core_points, mouth);
    FeatureShape shape;
    if (mouth._h_shape.empty())
      return shape;
    // The projection has to come before the move below, which takes the head-frame points out of
    // the mouth. Both lists then match index for index.
    mouth.project(searchChain(frame), head_pose, shape.l_points);
    shape.h_points = std::move(mouth._h_shape);
    return shape;
  }

private:
  ov_ks_fsv2::kelp::MouthSearcher _searcher;
};

// Runs two independent one-sided searches on the same frame and pose, then couples their results
// only when both found a brow.
class SystemEyebrowSearch final : public EyebrowSearch
{
public:
  explicit SystemEyebrowSearch(const ov::string::String& bundle_list)
      : _right(0, bundle_list), _left(1, bundle_list)
  {
  }
  void search(const ov::camera::VideoFrame& frame,
              const ov::projgeom::Euclidean3D<double>& head_pose,
              const std::vector<ov::vector::dVector3>& right_corners,
              const std::vector<ov::vector::dVector3>& left_corners, FeatureShape& right,
              FeatureShape& left) override
  {
    // Right comes before left throughout this class, but enforceSymmetry takes the left brow
    // first. Both have the same type, so the compiler would not notice a swap.
    ov_ks_fsv2::kelp::EyebrowV2 right_brow;
    ov_ks_fsv2::kelp::EyebrowV2 left_brow;
    _right.search(frame.image(), head_pose, right_corners, right_brow);
    _left.search(frame.image(), head_pose, left_corners, left_brow);
    // Symmetry needs both brows; a side whose searcher is disabled finds no shape, and the
    // other side then keeps its own.
    if (!right_brow._h_shape.empty() && !left_brow._h_shape.empty())
      ov_ks_fsv2::kelp::EyebrowV2::enforceSymmetry(searchChain(frame), head_pose, left_brow,
                                                   right_brow);
    // Moving the points out is the last step, since the symmetry step needs both brows whole. The
    // assignments replace whatever the caller's shapes held, so an old shape does not survive a
    // search that finds nothing.
    right = shapeOf(std::move(right_brow));
    left = shapeOf(std::move(left_brow));
  }

private:
  // Takes the brow as an rvalue because both point lists are moved out of it. Unlike the mouth, a
  // brow already carries its pixels, so nothing is projected here.
  static FeatureShape shapeOf(ov_ks_fsv2::kelp::EyebrowV2&& brow)
  {
    FeatureShape shape;
    shape.h_points = std::move(brow._h_shape);
    shape.l_points = std::move(brow._image_points);
    return shape;
  }

  // Built with side 0 for right and side 1 for left, which must agree with the corner list each
  // one receives in search.
  ov_ks_fsv2::kelp::EyebrowSearcherV2 _right;
  ov_ks_fsv2::kelp::EyebrowSearcherV2 _left;
};

class SystemGlassesClassification final : public GlassesClassification
{
public:
  explicit SystemGlassesClassification(const ov::string::String& bundle_list)
      : _detector(bundle_list)
  {
  }
  // The caller picks the image, unlike in the lip and eyebrow searches, which take theirs from the
  // frame.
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
  explicit EyeOpennessValidation(const ov::string::String& bundle_list) : _check(bundle_list)
  {
  }
  // The threshold arrives with every call and is not stored, so a changed setting applies from the
  // next result without rebuilding the check.
  bool passes(const ov::facesearch::FaceSearcherResult& result, double threshold) override
  {
    return _check.eyesOpen(result, threshold);
  }

private:
  ov_ks_fsv2::eyeclosure::EyeOpennessCheck _check;
};

} // namespace

// Only factories are set here; no model is touched until one of them is called. They capture
// nothing and receive the bundle list at the call, so one SearcherParts can be copied and used for
// several searchers, each call making a separate part.
SearcherParts SearcherParts::defaults()
{
  SearcherParts parts;
  parts.make_cpu_detector = &ov_ks_fsv2::makeNonCudaFaceDetectorAdaptor;
  // The stated return type converts the concrete pointer to the interface pointer inside the
  // lambda; the factories below do the same.
  parts.make_level1 = [](const ov::string::String& v) -> std::unique_ptr<Level1Search> {
    return std::make_unique<SystemLevel1Search>(v);
  };
  parts.make_lips = [](const ov::string::String& v) -> std::unique_ptr<LipSearch> {
    return std::make_unique<SystemLipSearch>(v);
  };
  parts.make_eyebrows = [](const ov::string::String& v) -> std::unique_ptr<EyebrowSearch> {
    return std::make_unique<SystemEyebrowSearch>(v);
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
