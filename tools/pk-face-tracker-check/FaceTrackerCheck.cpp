/*
 * Replays the held-out movie spans through a mouth and an eyebrow processor and gathers how far
 * their landmarks lie from the labels. checkHeldOutSpans matches the split's ranges with the
 * annotated movies and hands each range to checkSpan, which makes the processors, applies the
 * settings and then plays the frames. Both processors work on one shared frame item, and its face
 * record is read back once both have run. The first face's own record is kept as the baseline, and
 * both sets of points go through the same error functions.
 */
#include "FaceTrackerCheck.h"

#include "AnnotatedFaces.h"
#include "EyebrowModelTraining.h"
#include "LandmarkSources.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTracker.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/facetrackers/tests/support/DrawnBrows.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace posekit::facetrackercheck {

namespace {

using annotatedfaces::AnnotatedFace;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Frame = std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>;
using Points = std::map<std::int32_t, dVector3>;

constexpr std::int32_t kTrackState = 4;
/// The 14 distinct lip points (the inner corners 200 and 204 are the outer ones).
constexpr std::array<std::int32_t, 14> kLipIds{4, 100, 101, 102, 5, 103, 104, 105, 201, 202, 203, 205, 206, 207};
// Brow k has the ids from kFirstBrowId[k] on, so brow 1 is 400, 401 and 402. The index k also
// picks the image chain, so the two orders must agree.
constexpr std::int32_t kFirstBrowId[2] = {300, 400};

/// The head tracking engine's settings of the two processors.
void applyEngineSettings(FaceTrackerPack::MouthProcessorV3& mouth, FaceTrackerPack::EyebrowProcessorV3& eyebrows)
{
  // The settings are changed in place through the processors' own objects, which checkSpan does
  // before the first frame is processed.
  FaceTrackerPack::MouthTrackerSettings& m = *mouth.trackerSettings();
  m.filterMouth.set(true);
  m.maxRotationX.set(50.0f);
  m.maxRotationY.set(45.0f);
  m.maxRotationZ.set(90.0f);
  m.mouthTrackingConfig.set(1);
  // This threshold is reached without naming a processor, so its value is not tied to this pair.
  FaceTrackerPack::mouthMotionTransitionThreshold().set(0.004f);
  FaceTrackerPack::EyebrowTrackerSettings& e = *eyebrows.trackerSettings();
  e.motionAlgorithm.set(1);
  e.eyebrowShapeConfig.set(5);
  e.eyebrowTrackingConfig.set(1);
  // The casts give both pointers one type, which the braced list needs to deduce its element type.
  for (VideoPipePack::VideoProcessor* p : {static_cast<VideoPipePack::VideoProcessor*>(&mouth),
                                           static_cast<VideoPipePack::VideoProcessor*>(&eyebrows)}) {
    p->enabled().set(true);
    p->active().set(true);
  }
}

// A snapshot by landmark id: later writes to the record do not reach it, which lets checkSpan keep
// the baseline through the whole span.
Points facePoints(const ov::eod::FaceOutputDataV2& record)
{
  Points out;
  for (const auto& [id, landmark] : record.landmarks())
    out[id] = dVector3(landmark.x, landmark.y, landmark.z);
  return out;
}

double eyeDistance(const AnnotatedFace& face)
{
  return (face.labels.at(0) - face.labels.at(3)).length();
}

/// The lip errors of head-frame points against the labels.
void addLipErrors(const AnnotatedFace& face, const Points& points, std::vector<double>& errors)
{
  // Dividing by the eye distance makes near and distant faces comparable: 4 pixels off with the
  // corners 80 pixels apart counts as 0.05. Each call adds 14 errors, and every lip id must be
  // among the points, as at() throws for an absent one.
  const double scale = eyeDistance(face);
  for (const std::int32_t id : kLipIds)
    errors.push_back((face.project(points.at(id)) - face.labels.at(id)).length() / scale);
}

/// The brow curve points (ends and middle, eyebrowmodel::browCurvePoints) of three image
/// points of brow k; nullopt when they do not make a curve.
std::optional<std::array<dVector2, 3>> browCurve(const eyebrowmodel::BrowImageChains& chains, std::size_t k,
                                                 const std::array<dVector2, 3>& pixels)
{
  return eyebrowmodel::browCurvePoints(chains[k], pixels);
}

/// The brow errors: each brow's written ends and middle against the label curve's.
void addBrowErrors(const AnnotatedFace& face, const eyebrowmodel::BrowImageChains& chains, const Points& points,
                   std::vector<double>& errors)
{
  // Labels and written points take the same way through browCurve, so that the same three places
  // of each curve are compared even where a middle label lies off the middle.
  const double scale = eyeDistance(face);
  for (std::size_t k = 0; k < 2; ++k) {
    std::array<dVector2, 3> labels, seen;
    for (std::size_t j = 0; j < 3; ++j) {
      const std::int32_t id = kFirstBrowId[k] + static_cast<std::int32_t>(j);
      labels[j] = face.labels.at(id);
      seen[j] = face.project(points.at(id));
    }
    const auto truth = browCurve(chains, k, labels);
    const auto curve = browCurve(chains, k, seen);
    // Without a label curve there is nothing to measure against, so this brow adds no error on
    // this frame.
    if (!truth)
      continue;
    // When only the written points make no curve, their raw projections are compared instead. A
    // badly placed brow thus still counts in the errors rather than dropping out of them.
    for (std::size_t j = 0; j < 3; ++j)
      errors.push_back(curve ? ((*curve)[j] - (*truth)[j]).length() / scale
                             : (seen[j] - (*truth)[j]).length() / scale);
  }
}

void checkSpan(const landmarkdata::AnnotationSet& set, const landmarkdata::AnnotationFile& file,
               const std::string& sample_folder, VideoPipePack::VideoPipeInterface& pipe, SpanFigures& span)
{
  // The processors live for one span, so their tracking starts afresh with the next one.
  FaceTrackerPack::MouthProcessorV3 mouth(pipe);
  FaceTrackerPack::EyebrowProcessorV3 eyebrows(pipe);
  // A missing model ends the check here instead of showing up later as untracked frames.
  if (!mouth.tracker())
    throw std::runtime_error("the mouth processor has no model");
  if (!eyebrows.enabledByModel())
    throw std::runtime_error("the eyebrow processor has no model");
  applyEngineSettings(mouth, eyebrows);

  // The span's first face is the one the face search found; the head tracker then tracks the
  // head model built from it, whose face record keeps that search's landmarks.
  std::shared_ptr<ov::facesearch::FaceSearcherResult> found;
  Points trivial;
  annotatedfaces::forEachAnnotatedFrame(set, file, true, sample_folder, [&](const AnnotatedFace& face,
                                                                                const Frame& frame) {
    // The walk also meets faces of the file outside this span. The first face to pass becomes the
    // span's first, so the frames must come in increasing order.
    if (face.id < span.first || face.id > span.last)
      return;
    const bool first = !found;
    if (first) {
      found = annotatedfaces::searchResult(face, frame);
      trivial = facePoints(*found->faceOutputData);
    }
    // The pose is this frame's own, while the record is the one of the span's first face.
    const auto item = test::faceTrackerItem(frame, face.pose, kTrackState, *found->faceOutputData,
                                            static_cast<std::uint32_t>(face.id));
    if (first)
      item->extraData().insert<std::shared_ptr<ov::facesearch::FaceSearcherResult>>(found);

    mouth.process(item);
    eyebrows.process(item);
    const Points written = facePoints(*item->engineOutputData()->faceOutputData());

    span.eyeDistances.push_back(eyeDistance(face));
    ++span.mouth.frames;
    // Asked after process, so the answer includes what this frame did to the tracker.
    if (mouth.tracker()->hasPreviousFrame())
      ++span.mouth.trackedFrames;
    addLipErrors(face, written, span.mouth.errors);
    addLipErrors(face, trivial, span.mouth.trivialErrors);

    ++span.eyebrows.frames;
    // The tracker's state is only asked for once the processor is initialised; the order of the
    // two conditions matters.
    if (eyebrows.isInitialised() && !eyebrows.tracker()->state().empty())
      ++span.eyebrows.trackedFrames;
    // The chains come from this frame's labels. Where they cannot be made, the frame still counts
    // in frames but adds no brow errors.
    if (const auto chains = eyebrowmodel::browImageChains(face)) {
      addBrowErrors(face, *chains, written, span.eyebrows.errors);
      addBrowErrors(face, *chains, trivial, span.eyebrows.trivialErrors);
      // The initial points are scored on each initialised frame with that frame's pose, so they
      // are comparable with the written ones.
      if (eyebrows.isInitialised()) {
        Points initial;
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned j = 0; j < 3; ++j)
            initial[kFirstBrowId[k] + static_cast<std::int32_t>(j)] = eyebrows.tracker()->hInitialEyebrowPoints(k).at(j);
        addBrowErrors(face, *chains, initial, span.eyebrows.modelMeanErrors);
      }
    }
  });
}

} // namespace

std::vector<SpanFigures> checkHeldOutSpans(const landmarkdata::AnnotationSet& set, const std::string& sample_folder,
                                           VideoPipePack::VideoPipeInterface& pipe)
{
  std::vector<SpanFigures> spans;
  for (const landmarkdata::LandmarkSource& source : landmarkdata::landmarkSources()) {
    if (source.kind != landmarkdata::SourceKind::Movie)
      continue;
    // A movie without an annotation file gives no span and no error.
    const auto file = std::find_if(set.files.begin(), set.files.end(),
                                   [&](const landmarkdata::AnnotationFile& f) { return f.source == source.file; });
    if (file == set.files.end())
      continue;
    for (const landmarkdata::HeldOutRange& range : set.split.heldOut) {
      if (range.source != source.file)
        continue;
      SpanFigures span;
      span.source = range.source;
      span.first = range.first;
      span.last = range.last;
      // The name and range are set first because checkSpan filters the faces by first and last. A
      // range without annotated faces still returns a span, with zero frames.
      checkSpan(set, *file, sample_folder, pipe, span);
      spans.push_back(std::move(span));
    }
  }
  return spans;
}

} // namespace posekit::facetrackercheck
