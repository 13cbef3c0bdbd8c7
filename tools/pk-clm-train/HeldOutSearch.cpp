/*
 * Measures how well the lip and eyebrow searches place their points on held-out frames, next to
 * the head model's points from the same run. For each source a new face searcher is built with
 * wrapped feature searches: the wrappers run the real search, store its shapes with the head pose
 * and hand back empty ones. After a frame is searched, the stored shapes are matched by pose to a
 * level 1 face, and their distances to the labels go into the report. The wrappers and the frame
 * loop share one store.
 */
#include "HeldOutSearch.h"

#include "LandmarkPoses.h"
#include "LandmarkSources.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <QtCore/QDir>

#include <algorithm>

namespace posekit::clmtrain {

namespace {

using namespace posekit::landmarkdata;
using ov::facesearch::FaceSearcherResult;
using ov::facesearchv2::FeatureShape;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Pose = ov::projgeom::Euclidean3D<double>;

// The sample movies' frame rate.
constexpr double kFramesPerSecond = 25.0;
const char* const kBundles = "facesearchv2_level0=cdefault;facesearchv2_level1=cdefault";

/// What the feature searches found for the faces of one frame, by head pose.
struct FoundShapes
{
  std::vector<std::pair<Pose, FeatureShape>> lips;
  std::vector<std::pair<Pose, std::pair<FeatureShape, FeatureShape>>> brows;
};

// The faces of one frame lie apart: a face's searches got its head pose's translation.
bool samePose(const Pose& a, const Pose& b)
{
  // The test has no tolerance: a translation that differs by rounding alone counts as another
  // face, and its shapes are then left out of the errors. The rotation is not compared.
  return (a.translation() - b.translation()).length() == 0.0;
}

// The system's lip search, its shapes kept aside: the face keeps the head model's points.
class KeptLipSearch final : public ov::facesearchv2::LipSearch
{
public:
  KeptLipSearch(std::unique_ptr<LipSearch> system, FoundShapes& found)
      : _system(std::move(system)), _found(found)
  {
  }
  FeatureShape search(const ov::camera::VideoFrame& frame, const Pose& head_pose,
                      const std::vector<dVector3>& core_points) override
  {
    _found.lips.emplace_back(head_pose, _system->search(frame, head_pose, core_points));
    return {};
  }

private:
  std::unique_ptr<LipSearch> _system;
  FoundShapes& _found;
};

class KeptEyebrowSearch final : public ov::facesearchv2::EyebrowSearch
{
public:
  KeptEyebrowSearch(std::unique_ptr<EyebrowSearch> system, FoundShapes& found)
      : _system(std::move(system)), _found(found)
  {
  }
  void search(const ov::camera::VideoFrame& frame, const Pose& head_pose,
              const std::vector<dVector3>& right_corners,
              const std::vector<dVector3>& left_corners, FeatureShape& right,
              FeatureShape& left) override
  {
    // Filled locally so that the found shapes reach the store only; the caller's two outputs are
    // emptied below, whatever they held before.
    FeatureShape r, l;
    _system->search(frame, head_pose, right_corners, left_corners, r, l);
    _found.brows.emplace_back(head_pose, std::make_pair(std::move(r), std::move(l)));
    right = {};
    left = {};
  }

private:
  std::unique_ptr<EyebrowSearch> _system;
  FoundShapes& _found;
};

// The image is copied because the lens has to be set on it, while the one passed in is const and
// still used by the caller. The time follows the id, so id 50 gets 2 s and skipped ids show as
// gaps in time.
std::shared_ptr<ov::camera::VideoFrame>
frameOf(int id, const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& gray)
{
  // The searcher sees the frame as a camera of the library gives it (negative focal lengths).
  auto searched = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(*gray);
  searched->setLensParameters(cameraLens(gray->cols(), gray->rows()));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setFrameNumber(static_cast<std::uint32_t>(id));
  frame->setUpTime(ov::timer::PreciseTimeValue(id / kFramesPerSecond));
  frame->setSourceImage(searched);
  frame->setReadOnly();
  return frame;
}

bool isAnchor(const FeatureInfo& feature, std::size_t k)
{
  return k == feature.frame.first || k == feature.frame.second;
}

// Adds the errors of a face's points of the feature (found: the searcher's points, by
// searcher point; the result: the head model's, by landmark id).
void addErrors(const HeldOutFrame& frame, const FeatureInfo& feature,
               const std::vector<dVector2>& found, const FaceSearcherResult& result,
               FeatureErrors& errors)
{
  // Both points go through the frame's normalising transform before they are subtracted, so this
  // needs a fitted pose. The sums ending in _px take the same differences in plain pixels.
  const auto distance = [&frame](const dVector2& a, const dVector2& b) {
    return (frame.normalised.transformPoint(a) - frame.normalised.transformPoint(b)).length();
  };
  double searcher = 0.0, mean = 0.0, searcher_px = 0.0, mean_px = 0.0;
  int count = 0;
  // A negative value marks a point that was not measured. Lengths cannot be negative, so the test
  // for >= 0 at the end leaves out exactly the anchors.
  std::vector<std::pair<double, double>> points(feature.landmarks.size(), {-1.0, -1.0});
  for (std::size_t k = 0; k < feature.landmarks.size(); ++k) {
    if (isAnchor(feature, k))
      continue;
    const int id = feature.landmarks[k];
    const auto label = frame.file.landmark(*frame.image, id);
    const auto placed = result.landmarks.find(id);
    // Returning before any list has grown keeps the four per-face lists equally long: a face
    // counts with all its points other than the anchors, or not at all.
    if (!label || placed == result.landmarks.end() || k >= found.size())
      return;
    points[k] = {distance(found[k], *label), distance(placed->second, *label)};
    searcher += points[k].first;
    mean += points[k].second;
    searcher_px += (found[k] - *label).length();
    mean_px += (placed->second - *label).length();
    ++count;
  }
  // The anchors are not in the count: an eyebrow with two anchors among its five points is
  // averaged over three.
  errors.searcher.push_back(searcher / count);
  errors.mean_shape.push_back(mean / count);
  errors.searcher_pixels.push_back(searcher_px / count);
  errors.mean_shape_pixels.push_back(mean_px / count);
  // The first face creates one list per searcher point and later faces find the size unchanged.
  // The anchors' lists stay empty, so the index is still the searcher point.
  errors.searcher_points.resize(points.size());
  errors.mean_shape_points.resize(points.size());
  for (std::size_t k = 0; k < points.size(); ++k)
    if (points[k].first >= 0.0) {
      errors.searcher_points[k].push_back(points[k].first);
      errors.mean_shape_points[k].push_back(points[k].second);
    }
}

} // namespace

HeldOutSearchReport searchHeldOut(const AnnotationSet& set, const HeldOutSearchSettings& settings,
                                  const HeldOutFrameUse& use)
{
  ov::io::setResourceBundleFolder(String(
      QDir(QString::fromStdString(settings.library_folder)).absolutePath().toStdString().c_str()));
  // The bundle folder is a global setting, so the destructor resets it on every way out, also when
  // a search or the callback throws.
  struct Restore
  {
    ~Restore() { ov::io::setResourceBundleFolder(String()); }
  } restore;

  HeldOutSearchReport report;
  const auto& list = features();
  for (const LandmarkSource& source : landmarkSources()) {
    // An empty list of sources means no filter.
    if (!settings.sources.empty() &&
        std::find(settings.sources.begin(), settings.sources.end(), source.file) ==
            settings.sources.end())
      continue;
    const auto file = std::find_if(set.files.begin(), set.files.end(),
                                   [&](const AnnotationFile& f) { return f.source == source.file; });
    // Sources without a held-out range are passed over here, before a searcher is built or a frame
    // read.
    const bool held_out = std::any_of(set.split.heldOut.begin(), set.split.heldOut.end(),
                                      [&](const HeldOutRange& r) { return r.source == source.file; });
    if (file == set.files.end() || !held_out)
      continue;

    // Declared before the searcher because the wrappers keep a reference to it: locals are
    // destroyed in reverse order, so it outlives them. Both are made anew for each source, so no
    // tracking state passes from one movie to the next.
    FoundShapes found;
    ov::facesearchv2::SearcherParts parts = ov::facesearchv2::SearcherParts::defaults();
    // The default factory is copied into the lambda because this assignment replaces it in parts;
    // the wrapper still needs it to make the real search.
    parts.make_lips = [&found, make = parts.make_lips](const String& bundles) {
      return std::make_unique<KeptLipSearch>(make(bundles), found);
    };
    parts.make_eyebrows = [&found, make = parts.make_eyebrows](const String& bundles) {
      return std::make_unique<KeptEyebrowSearch>(make(bundles), found);
    };
    ov::facesearchv2::FaceSearcherV2 searcher{String(kBundles), std::move(parts)};
    ov::facesearch::FaceSearcherResultOptions options = searcher.resultOptions();
    options.define_lip_points = true;
    options.define_eyebrow_points = true;
    searcher.setResultOptions(options);

    HeldOutSearchReport::Source counted{source.file, 0, 0};
    forEachLabelledFrame(source, settings.sample_folder, [&](int id, const auto& gray) {
      if (!set.split.isHeldOut(source.file, id) || id > settings.last_id)
        return;
      const auto image = std::find_if(file->images.begin(), file->images.end(),
                                      [&](const AnnotatedImage& i) { return i.id == id; });
      // Shapes left from the previous frame could otherwise be matched to a face of this one.
      found.lips.clear();
      found.brows.clear();
      ov::facesearch::FaceSearcherResults results;
      const auto frame = frameOf(id, gray);
      // Movie frames go through track() on the one searcher, in the order the source gives them;
      // other frames are searched singly.
      if (source.kind == SourceKind::Movie)
        searcher.track(settings.level, frame, results);
      else
        searcher.search(settings.level, frame, results);
      ++counted.frames;

      // The image may be absent from the annotations, so the iterator is checked before it is
      // read. Without a label, the measured frame carries a null image and no pose is fitted.
      const bool labelled = image != file->images.end() && image->labelled;
      HeldOutFrame measured{*file, labelled ? &*image : nullptr, id, results, false, {}};
      if (labelled) {
        const PoseFit fit = fitPose(*file, *image);
        measured.fitted = fit.outcome == PoseFitOutcome::Fitted;
        if (measured.fitted) {
          std::vector<dVector3> shape;
          poseLandmarkModel().computeShape(fit.shape, shape);
          ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(
              shape, fit.c_Rt_h, gray->transformChain(), measured.normalised);
        }
      }
      // Takes the first level 1 result. Without one, or without a fitted pose, the frame still
      // counts as searched but adds no errors.
      const auto face = std::find_if(results.begin(), results.end(),
                                     [](const auto& r) { return r->searchLevel() == 1; });
      if (measured.fitted && face != results.end()) {
        ++counted.level1_faces;
        const Pose pose = ov::facesearch::headPoseFromOutputData(*(*face)->headOutputData);
        // The indices follow the order of features(): 0 for the lips, 1 for the right eyebrow, 2
        // for the left. An empty shape means there are no points to measure and is passed over.
        for (const auto& [at, shape] : found.lips)
          if (samePose(at, pose) && !shape.l_points.empty())
            addErrors(measured, list[0], shape.l_points, **face, report.features[0]);
        for (const auto& [at, shapes] : found.brows)
          if (samePose(at, pose)) {
            if (!shapes.first.l_points.empty())
              addErrors(measured, list[1], shapes.first.l_points, **face, report.features[1]);
            if (!shapes.second.l_points.empty())
              addErrors(measured, list[2], shapes.second.l_points, **face, report.features[2]);
          }
      }
      // Called for every frame searched, also those without a label, a fitted pose or a face, so
      // the callback has to check the image pointer and the fitted flag itself.
      if (use)
        use(measured);
    });
    report.sources.push_back(counted);
  }
  return report;
}

} // namespace posekit::clmtrain
