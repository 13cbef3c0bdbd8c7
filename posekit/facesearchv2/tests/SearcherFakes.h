/*
 * Lets a test drive the face searcher without real detectors or models. A test fills the scripts
 * in a Rig, gives the factories from parts() to the searcher and afterwards reads back what
 * happened. The parts hold shared pointers to their script and to the log, so a script may be
 * changed between frames, and its counters and recorded arguments stay readable after a part is
 * destroyed. The free functions build frames, poses, detections and reference points; the list of
 * landmark ids ties those points to the level-1 outputs by position.
 */
#pragma once
// Scripted parts for the version-2 face searcher: a detector adaptor whose search and update
// answer from functions, a level-1 search that fits every face it is given (or what a script
// says), lip and eyebrow searches that return fixed shapes, a glasses classifier with a fixed
// answer and a validation by predicate. Every part records its calls in a shared log. Frames
// carry a pinhole chain (focal 600, 640 x 480) and a grey image.

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facesearchv2/SearcherParts.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ov::facesearchv2::test {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov_ks_fsv2::FaceResults;
using ov_ks_fsv2::facedetector::FaceResult;
using VideoFramePtr = std::shared_ptr<ov::camera::VideoFrame>;

// The order matters: meanReferencePoints() asks for its points in this order and FakeLevel1 pairs
// id i of the list with point i, so position 8 belongs to id 500.
inline const std::vector<std::int32_t>& nineIds()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 500};
  return ids;
}

inline ov::image::coords::ImageTransformChain pinholeChain(const ov::geom::Transform3DParameters& camera = {})
{
  return ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480), camera);
}

/// A frame at the up time with frame number n, a grey 640 x 480 image and the pinhole chain.
inline VideoFramePtr makeFrame(double up_time, std::uint32_t n = 0,
                               const ov::geom::Transform3DParameters& camera = {})
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(640, 480));
  // The chain is attached to the image, not the frame; FakeLevel1 reads it back through the
  // frame's source image.
  image->setImageTransformChain(pinholeChain(camera));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setUpTime(ov::timer::PreciseTimeValue(up_time));
  frame->setFrameNumber(n);
  frame->setSourceImage(image);
  return frame;
}

/// Head facing the camera (head +y up in the image, head -z towards the camera) at (x, y, z).
inline dEuclidean3D facingPose(double x, double y, double z)
{
  return dEuclidean3D(ov::projgeom::dRotationQuaternion(0.0, 0.0, 0.0, 1.0), dVector3(x, y, z));
}

inline FaceResult detection(const VideoFramePtr& frame, std::uint32_t face_count,
                            const dEuclidean3D& pose, double confidence = 0.7)
{
  FaceResult d;
  d.frame = frame;
  d.face_count = face_count;
  d.pose = pose;
  d.confidence = confidence;
  return d;
}

/// The mean face's nine reference points in its adjusted face frame.
inline std::vector<dVector3> meanReferencePoints()
{
  ov_ks_fsv2::kelp::HeadModelMesh mesh;
  dEuclidean3D adjustment;
  // The adjustment is computed from the untransformed landmarks and then applied to the mesh, so
  // the points must be read after transform(); read earlier they would not be in the adjusted
  // frame.
  ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(
      mesh.currentLandmarks(), adjustment);
  mesh.transform(adjustment);
  return mesh.hLandmarks(nineIds());
}

/// Head-frame point and pixel of every landmark of a result, by id.
using Landmarks = std::map<std::int32_t, std::pair<dVector3, dVector2>>;

// Joins the two landmark stores of a result on the id. The 3D landmarks lead, so a pixel without a
// 3D landmark is left out. The result must have its faceOutputData set.
inline Landmarks landmarksOf(const ov::facesearch::FaceSearcherResult& r)
{
  Landmarks out;
  for (const auto& [id, lm] : r.faceOutputData->landmarks())
    out[id] = {dVector3(lm.x, lm.y, lm.z), r.landmarks.at(id)};
  return out;
}

// One list serves all parts, so the order of its entries is the order of calls across parts.
struct Log
{
  std::vector<std::string> calls;
  // Compares whole strings: a lip search logged as "lips:9" is not found by "lips".
  bool has(const std::string& call) const
  {
    for (const auto& c : calls)
      if (c == call)
        return true;
    return false;
  }
  int count(const std::string& call) const
  {
    int n = 0;
    for (const auto& c : calls)
      n += c == call;
    return n;
  }
};

// State behind FakeDetector. It is kept here and not in the detector, so settings, constraints,
// hints and face count carry over when the factory makes a second detector from the same script.
struct DetectorScript
{
  std::function<FaceResults(const VideoFramePtr&)> search = [](const VideoFramePtr&) {
    return FaceResults{};
  };
  /// Default: every given face is found again in the new frame at its old pose.
  std::function<void(const VideoFramePtr&, FaceResults&)> update =
      [](const VideoFramePtr& frame, FaceResults& faces) {
        for (auto& f : faces)
          f.frame = frame;
      };
  // Called after the log entry and before the search function, so it can still change what this
  // search returns.
  std::function<void()> on_search; // runs at the start of every search
  ov_ks_fsv2::facedetector::FaceDetectorSettings settings;
  ov::facesearch::FaceSearcherConstraints constraints;
  ov::facesearch::FaceSearcherHints hints;
  std::uint32_t face_count = 0;
  // The faces as they were handed to each update, copied before the update function alters them.
  std::vector<FaceResults> updates_given;
  int made = 0;
};

// Replays a DetectorScript. Only reset, search and update leave a log entry; the getters and
// setters work on the script silently, so a test checks them through its fields. A reset clears
// nothing in the script.
class FakeDetector final : public ov_ks_fsv2::FaceDetectorAdaptor
{
public:
  FakeDetector(std::shared_ptr<DetectorScript> script, std::shared_ptr<Log> log)
      : _s(std::move(script)), _log(std::move(log))
  {
  }
  bool usesCuda() const override { return false; }
  void reset() override { _log->calls.push_back("detector.reset"); }
  bool search(const VideoFramePtr& frame, FaceResults& faces) override
  {
    _log->calls.push_back("detector.search");
    if (_s->on_search)
      _s->on_search();
    faces = _s->search(frame);
    return !faces.empty();
  }
  bool update(const VideoFramePtr& frame, FaceResults& faces) override
  {
    _log->calls.push_back("detector.update");
    _s->updates_given.push_back(faces);
    _s->update(frame, faces);
    // An update function that empties the list makes the update report failure.
    return !faces.empty();
  }
  ov_ks_fsv2::facedetector::FaceDetectorSettings settings() const override { return _s->settings; }
  void setSettings(const ov_ks_fsv2::facedetector::FaceDetectorSettings& s) override { _s->settings = s; }
  ov::facesearch::FaceSearcherConstraints constraints() const override { return _s->constraints; }
  const ov::facesearch::FaceSearcherConstraints&
  setConstraints(const ov::facesearch::FaceSearcherConstraints& c) override
  {
    return _s->constraints = c;
  }
  ov::facesearch::FaceSearcherHints hints() const override { return _s->hints; }
  const ov::facesearch::FaceSearcherHints& setHints(const ov::facesearch::FaceSearcherHints& h) override
  {
    return _s->hints = h;
  }
  std::uint32_t currentFaceCount() const override { return _s->face_count; }
  void setCurrentFaceCount(std::uint32_t n) override { _s->face_count = n; }

private:
  std::shared_ptr<DetectorScript> _s;
  std::shared_ptr<Log> _log;
};

// Arguments of one level-1 call. The list of faces is a copy and the shared pointer keeps the
// frame alive, so both can be checked later.
struct Level1Call
{
  bool single_frame;
  VideoFramePtr frame;
  std::vector<Level1Face> faces;
};

// Answers and records of FakeLevel1. The head points are read by position, so a test that replaces
// them must supply one for each position in nineIds() whose id is not listed as missing.
struct Level1Script
{
  Level1Settings settings;
  ov::facesearch::FaceSearcherConstraints constraints;
  /// The head-frame points every fitted output carries (default: the mean reference points).
  std::vector<dVector3> h_points = meanReferencePoints();
  /// Face counts that are not fitted.
  std::vector<std::uint32_t> not_fitted;
  /// Reference landmark ids the outputs lack.
  std::vector<std::int32_t> missing;
  /// What the landmark detectors found on every face this frame (none: no detector record).
  std::vector<ov_ks_fsv2::facialfeaturedetector::LandmarkDetection> detections;
  std::vector<Level1Call> calls;
};

// Turns each given face into one output at the pose it came with; no fitting takes place. Both
// searches share run() and differ only in the log entry and the recorded flag.
class FakeLevel1 final : public Level1Search
{
public:
  FakeLevel1(std::shared_ptr<Level1Script> script, std::shared_ptr<Log> log)
      : _s(std::move(script)), _log(std::move(log))
  {
  }
  Level1Settings settings() const override { return _s->settings; }
  void setSettings(const Level1Settings& s) override { _s->settings = s; }
  void setConstraints(const ov::facesearch::FaceSearcherConstraints& c) override { _s->constraints = c; }
  void reset() override { _log->calls.push_back("level1.reset"); }
  bool search(const VideoFramePtr& frame, const std::vector<Level1Face>& faces,
              Level1Outputs& outputs) override
  {
    return run(false, frame, faces, outputs);
  }
  bool searchSingleFrame(const VideoFramePtr& frame, const std::vector<Level1Face>& faces,
                         Level1Outputs& outputs) override
  {
    return run(true, frame, faces, outputs);
  }

private:
  bool run(bool single, const VideoFramePtr& frame, const std::vector<Level1Face>& faces,
           Level1Outputs& outputs)
  {
    _log->calls.push_back(single ? "level1.searchSingleFrame" : "level1.search");
    _s->calls.push_back({single, frame, faces});
    outputs.clear();
    for (const Level1Face& face : faces) {
      auto out = std::make_shared<Level1Output>();
      // A missing id gets no entry, and the others keep their own point: with id 2 missing, id 3
      // still takes point 3.
      for (std::size_t i = 0; i < nineIds().size(); ++i)
        if (std::find(_s->missing.begin(), _s->missing.end(), nineIds()[i]) == _s->missing.end())
          out->h_landmarks[nineIds()[i]] = _s->h_points[i];
      out->c_Rt_h = face.c_Rt_h;
      out->frame = frame;
      out->face_count = static_cast<std::int32_t>(face.face_count);
      // A face that is not fitted still gets an output with pose and landmarks; only this flag
      // tells the two apart.
      out->fitted = std::find(_s->not_fitted.begin(), _s->not_fitted.end(), face.face_count) ==
                    _s->not_fitted.end();
      // Without scripted detections the feature list stays empty. Otherwise each face gets one
      // record holding the same detections.
      if (!_s->detections.empty()) {
        ov_ks_fsv2::facialfeaturedetector::FaceFrameFeatures features;
        features.time = frame->upTime();
        features.transform_chain = frame->sourceImage().sourceImage()->transformChain();
        features.detector_results = _s->detections;
        out->face_frame_features.push_back(features);
      }
      outputs.push_back(out);
    }
    // True as soon as one face was given, even if none of them counts as fitted.
    return !outputs.empty();
  }
  std::shared_ptr<Level1Script> _s;
  std::shared_ptr<Log> _log;
};

/// A shape of n points: head point i at (0.001 i, 0.5, base), pixel (1000 + i, base).
inline FeatureShape numberedShape(std::size_t n, double base)
{
  // The numbers make a point traceable: point 3 with base 2 has head point (0.003, 0.5, 2) and
  // pixel (1003, 2). A column of 1000 or more lies outside the 640-wide frame, so it cannot be
  // mistaken for a pixel inside the image.
  FeatureShape s;
  for (std::size_t i = 0; i < n; ++i) {
    s.h_points.emplace_back(0.001 * static_cast<double>(i), 0.5, base);
    s.l_points.emplace_back(1000.0 + static_cast<double>(i), base);
  }
  return s;
}

// Answers and records shared by the four feature parts. The bases 1, 2 and 3 tell lips, right brow
// and left brow apart in a merged result.
struct FeatureScript
{
  FeatureShape lips = numberedShape(14, 1.0);
  FeatureShape right_brow = numberedShape(5, 2.0);
  FeatureShape left_brow = numberedShape(5, 3.0);
  bool glasses = true;
  std::vector<ov::vector::iVector2> glasses_image_sizes;
  std::function<bool(const ov::facesearch::FaceSearcherResult&, double)> validation =
      [](const ov::facesearch::FaceSearcherResult&, double) { return true; };
  std::vector<double> thresholds;
  int made_lips = 0, made_brows = 0, made_glasses = 0, made_validation = 0;
};

class FakeLips final : public LipSearch
{
public:
  FakeLips(std::shared_ptr<FeatureScript> s, std::shared_ptr<Log> log) : _s(std::move(s)), _log(std::move(log)) {}
  FeatureShape search(const ov::camera::VideoFrame&, const dEuclidean3D&,
                      const std::vector<dVector3>& core) override
  {
    // The entry carries the number of core points, so a test can see how many reached the lip
    // search.
    _log->calls.push_back("lips:" + std::to_string(core.size()));
    return _s->lips;
  }

private:
  std::shared_ptr<FeatureScript> _s;
  std::shared_ptr<Log> _log;
};

class FakeEyebrows final : public EyebrowSearch
{
public:
  FakeEyebrows(std::shared_ptr<FeatureScript> s, std::shared_ptr<Log> log) : _s(std::move(s)), _log(std::move(log)) {}
  void search(const ov::camera::VideoFrame&, const dEuclidean3D&, const std::vector<dVector3>&,
              const std::vector<dVector3>&, FeatureShape& right, FeatureShape& left) override
  {
    _log->calls.push_back("eyebrows");
    // Both shapes are overwritten, so nothing the caller had in them survives.
    right = _s->right_brow;
    left = _s->left_brow;
  }

private:
  std::shared_ptr<FeatureScript> _s;
  std::shared_ptr<Log> _log;
};

class FakeGlasses final : public GlassesClassification
{
public:
  FakeGlasses(std::shared_ptr<FeatureScript> s, std::shared_ptr<Log> log) : _s(std::move(s)), _log(std::move(log)) {}
  bool wearsGlasses(const ov::image::Image<ov::image::GRAY_8U>& image, const std::vector<dVector3>&,
                    const dEuclidean3D&) override
  {
    _log->calls.push_back("glasses");
    _s->glasses_image_sizes.push_back(image.size());
    return _s->glasses;
  }

private:
  std::shared_ptr<FeatureScript> _s;
  std::shared_ptr<Log> _log;
};

class FakeValidation final : public ResultValidation
{
public:
  FakeValidation(std::shared_ptr<FeatureScript> s, std::shared_ptr<Log> log) : _s(std::move(s)), _log(std::move(log)) {}
  bool passes(const ov::facesearch::FaceSearcherResult& result, double threshold) override
  {
    _log->calls.push_back("validate");
    // Stored before the predicate runs, so a rejected result leaves its threshold too.
    _s->thresholds.push_back(threshold);
    return _s->validation(result, threshold);
  }

private:
  std::shared_ptr<FeatureScript> _s;
  std::shared_ptr<Log> _log;
};

/// Every part scripted, all sharing one log.
struct Rig
{
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<DetectorScript> detector = std::make_shared<DetectorScript>();
  std::shared_ptr<Level1Script> level1 = std::make_shared<Level1Script>();
  std::shared_ptr<FeatureScript> features = std::make_shared<FeatureScript>();

  // Each factory captures copies of the shared pointers through the locals, not the rig itself, so
  // the parts may outlive the rig. Calling this twice gives factories that feed the same scripts
  // and log.
  SearcherParts parts() const
  {
    SearcherParts p;
    auto log_ = log;
    auto d = detector;
    auto l1 = level1;
    auto f = features;
    // The string argument is ignored. The counter goes up on each call, which shows whether the
    // detector was created once or again.
    p.make_cpu_detector = [d, log_](const ov::string::String&) {
      ++d->made;
      return std::make_shared<FakeDetector>(d, log_);
    };
    p.make_level1 = [l1, log_](const ov::string::String&) -> std::unique_ptr<Level1Search> {
      return std::make_unique<FakeLevel1>(l1, log_);
    };
    p.make_lips = [f, log_](const ov::string::String&) -> std::unique_ptr<LipSearch> {
      ++f->made_lips;
      return std::make_unique<FakeLips>(f, log_);
    };
    p.make_eyebrows = [f, log_](const ov::string::String&) -> std::unique_ptr<EyebrowSearch> {
      ++f->made_brows;
      return std::make_unique<FakeEyebrows>(f, log_);
    };
    p.make_glasses = [f, log_](const ov::string::String&) -> std::unique_ptr<GlassesClassification> {
      ++f->made_glasses;
      return std::make_unique<FakeGlasses>(f, log_);
    };
    p.make_validation = [f, log_](const ov::string::String&) -> std::unique_ptr<ResultValidation> {
      ++f->made_validation;
      return std::make_unique<FakeValidation>(f, log_);
    };
    return p;
  }
};

} // namespace ov::facesearchv2::test
