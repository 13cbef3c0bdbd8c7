/*
 * Measures how often the level-1 landmark detectors place a candidate near the labelled point on
 * held-out images. The cascades are loaded first, and measureRecall builds one set of detectors
 * from them for the whole run. Each held-out labelled face gets a fitted pose, which both starts
 * the search and defines the coordinates in which errors are measured; measureFrame adds the
 * outcome to one of the report's sets. Detectors and landmark figures are both built in the order
 * of kLevel1Landmarks and paired by index, so the two orders must stay the same. formatReport
 * turns the finished sets into text.
 */
#include "Level1Recall.h"

#include "AnnotatedPatches.h"
#include "LandmarkAnnotations.h"
#include "LandmarkPoses.h"
#include "LandmarkSources.h"

#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/FacialFeatureDetectorV2.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/learning/ModelStreamHeader.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace posekit::level1recall {

namespace {

namespace ff = ov_ks_fsv2::facialfeaturedetector;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Pose = ov::projgeom::dEuclidean3D;
using namespace posekit::landmarkdata;

// Every landmark gets an entry up front, so one that is never labelled still appears in the
// report, with its id and no errors.
RecallSet emptySet(const char* name)
{
  RecallSet set;
  set.name = name;
  for (const ff::Level1Landmark& l : ff::kLevel1Landmarks) {
    LandmarkFigures figures;
    figures.id = l.id;
    set.landmarks.push_back(figures);
  }
  return set;
}

/// The detectors of the nine landmarks at the landmark model's mean head points, with the
/// level-1 search's default settings.
std::vector<ff::FacialFeatureDetectorV2> level1Detectors(const Level1Cascades& cascades)
{
  const std::vector<dVector3>& mean = poseLandmarkModel().mean();
  const ff::FacialFeaturesDetectorV2::Settings group;
  std::vector<ff::FacialFeatureDetectorV2> detectors;
  for (const ff::Level1Landmark& l : ff::kLevel1Landmarks) {
    ff::FacialFeatureDetectorV2 detector(l.id, cascades[l.cascade], mean.at(posekit::landmarkdata::poseLandmarkIndex(l.id)),
                                         dVector3(0.0, 0.0, 1.0), l.mirrored);
    // Starts from the detector's own settings, so whatever is not overwritten below keeps its
    // default.
    ff::FacialFeatureDetectorV2::Settings s = detector.settings();
    const dVector2 extent = ff::FacialFeaturesDetectorV2::searchExtent(group, l.id);
    s.searchExtentX = extent.x();
    s.searchExtentY = extent.y();
    s.relativeThreshold = group.relativeThreshold;
    s.minimumResponse = group.minimumResponse;
    detector.setSettings(s);
    detectors.push_back(std::move(detector));
  }
  return detectors;
}

/// One frame searched under `search_pose`, errors measured in the normalised face
/// coordinates of the fitted pose.
void measureFrame(const std::vector<ff::FacialFeatureDetectorV2>& detectors,
                  const ov::image::ImagePyramid& pyramid, const Pose& search_pose,
                  const ov::projgeom::Similarity2D& normalised, const AnnotationFile& file,
                  const AnnotatedImage& image, RecallSet& set)
{
  // Counts calls, not distinct images: a movie frame searched under three turned poses adds three
  // to its set.
  ++set.frames;
  for (std::size_t i = 0; i < detectors.size(); ++i) {
    const auto label = file.landmark(image, detectors[i].landmarkId());
    if (!label)
      continue;
    LandmarkFigures& figures = set.landmarks[i];
    // Counted before the search, so a labelled landmark that the detector misses still counts as a
    // frame, while one without a label changes nothing.
    ++figures.frames;
    ff::LandmarkDetection detection;
    if (!detectors[i].detect(pyramid, search_pose, detection))
      continue;
    // Counts all candidates, though only the first kCandidatesCounted are compared with the label
    // below.
    figures.candidates += static_cast<std::int64_t>(detection.candidates.size());
    const dVector2 at = normalised.transformPoint(*label);
    double best_norm = INFINITY, best_px = INFINITY;
    const std::size_t counted = std::min(detection.candidates.size(), kCandidatesCounted);
    for (std::size_t c = 0; c < counted; ++c) {
      const dVector2& p = detection.candidates[c].position;
      const double d = (normalised.transformPoint(p) - at).length();
      if (d < best_norm) {
        best_norm = d;
        // Taken from the candidate that wins in normalised coordinates, so both errors describe
        // the same point.
        best_px = (p - *label).length();
      }
    }
    // Without a candidate both distances are still infinite and must stay out of the error lists.
    // The quantiles therefore describe only searches that gave candidates.
    if (counted == 0)
      continue;
    figures.errorsNormalised.push_back(best_norm);
    figures.errorsPixels.push_back(best_px);
    if (best_norm <= kFoundDistance)
      ++figures.found;
  }
}

// Image to normalised face coordinates of the face that fit places in the frame.
template <class Frame>
ov::projgeom::Similarity2D normalisedFaceTransform(const PoseFit& fit, const Frame& frame)
{
  std::vector<dVector3> shape;
  poseLandmarkModel().computeShape(fit.shape, shape);
  ov::projgeom::Similarity2D normalised;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(
      shape, fit.c_Rt_h, frame.transformChain(), normalised);
  return normalised;
}

} // namespace

// The index i ties a file name to its slot in the result, and level1Detectors picks the slot by a
// landmark's cascade number. A file that cannot be opened ends the load with a RecallError.
Level1Cascades loadLevel1Cascades(const std::string& folder)
{
  Level1Cascades cascades;
  for (int i = 0; i < ff::kLevel1Cascades; ++i) {
    const std::string path = folder + "/" + ff::kLevel1CascadeNames[static_cast<std::size_t>(i)];
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
      throw RecallError("cannot read the cascade " + path);
    QDataStream stream(&file);
    // Must come before load, because QDataStream decodes values according to the version set on
    // it.
    ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
    auto cascade = std::make_shared<ov::learning::cascade::ImageClassificationCascade>();
    load(stream, *cascade);
    cascades[static_cast<std::size_t>(i)] = std::move(cascade);
  }
  return cascades;
}

// Interpolates linearly between the two nearest sorted values; the copy is sorted, not the
// caller's list. For 1, 2, 3, 10 and q = 0.9, the position is 0.9 * 3 = 2.7, giving 3 + 0.7 * (10
// - 3) = 7.9. An empty list gives 0, which in the report looks like a perfect error.
double quantile(std::vector<double> values, double q)
{
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(at));
  // At q = 1 low is already the last index, so low + 1 would read past the end.
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (at - static_cast<double>(low)) * (values[high] - values[low]);
}

RecallReport measureRecall(const std::string& annotation_folder, const std::string& sample_folder,
                           const Level1Cascades& cascades, const RecallSettings& settings)
{
  const AnnotationSet set = readAnnotationFolder(annotation_folder);
  const std::vector<ff::FacialFeatureDetectorV2> detectors = level1Detectors(cascades);
  landmarktrain::AnnotatedPatchSettings turn;
  turn.seed = settings.seed;
  // One generator serves all frames, so the turned poses of a frame depend on how many were drawn
  // before it; changing the frame step or the poses per frame changes them too.
  std::mt19937 rng(settings.seed);
  // A step below 1 would make the modulo below divide by zero or count backwards.
  const int step = std::max(1, settings.frameStep);

  RecallReport report;
  report.heldOut = emptySet("held-out movie frames, fitted pose");
  report.heldOutTurned = emptySet("held-out movie frames, turned poses");
  report.photograph = emptySet("held-out photographs, fitted pose");
  report.people = emptySet("held-out people's photos, fitted pose");

  for (std::size_t f = 0; f < set.files.size(); ++f) {
    const AnnotationFile& file = set.files[f];
    // Sources are matched to annotation files by position; at() throws if there are fewer sources
    // than files.
    const LandmarkSource& source = landmarkSources().at(f);
    // Holds pointers into set, which outlives the map and is not changed.
    std::map<int, const AnnotatedImage*> held_out;
    for (const AnnotatedImage& image : file.images)
      if (image.labelled && set.split.isHeldOut(file.source, image.id))
        held_out[image.id] = &image;
    if (held_out.empty())
      continue;
    int seen = 0;
    forEachLabelledFrame(source, sample_folder, [&](int id, const auto& frame) {
      const auto found = held_out.find(id);
      if (found == held_out.end())
        return;
      const bool movie = source.kind == SourceKind::Movie;
      // Counts held-out frames only: with a step of 3, the 1st, 4th and 7th are measured. The
      // count advances before the fit, so a dropped fit is not replaced by the next frame.
      if (movie && seen++ % step != 0)
        return;
      const AnnotatedImage& image = *found->second;
      const PoseFit fit = fitPose(file, image);
      if (fit.outcome != PoseFitOutcome::Fitted) {
        ++report.droppedFits;
        return;
      }
      const ov::projgeom::Similarity2D normalised = normalisedFaceTransform(fit, *frame);
      ov::image::ImagePyramid pyramid;
      pyramid.setSourceImage(frame);
      measureFrame(detectors, pyramid, fit.c_Rt_h, normalised, file, image,
                   movie ? report.heldOut : report.photograph);
      if (!movie)
        return;
      // The turned pose only starts the search; errors still use the fitted pose's coordinates, so
      // they compare directly with the unturned set.
      for (int a = 0; a < settings.augmentedPoses; ++a)
        measureFrame(detectors, pyramid, landmarktrain::turnedPose(fit.c_Rt_h, rng, turn),
                     normalised, file, image, report.heldOutTurned);
    });
  }

  if (settings.heldOutPeople.empty())
    return report;
  // Keeps each label file after its first read, since several faces may name the same one.
  std::map<std::string, AnnotationFile> files;
  for (const landmarktrain::ExtraFace& face : landmarktrain::extraFaces(settings.heldOutPeople, true)) {
    auto file = files.find(face.labels);
    if (file == files.end())
      file = files.emplace(face.labels, readAnnotationFile(settings.heldOutPeople + "/" + face.labels)).first;
    const auto image = std::find_if(file->second.images.begin(), file->second.images.end(),
                                    [&](const AnnotatedImage& i) { return i.id == face.face && i.labelled; });
    // A face without a labelled image is passed over and does not count as a dropped fit.
    if (image == file->second.images.end())
      continue;
    const PoseFit fit = fitPose(file->second, *image);
    if (fit.outcome != PoseFitOutcome::Fitted) {
      ++report.droppedFits;
      continue;
    }
    const auto frame = landmarktrain::labelledPhoto(sample_folder + "/" + file->second.source);
    const ov::projgeom::Similarity2D normalised = normalisedFaceTransform(fit, *frame);
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(frame);
    measureFrame(detectors, pyramid, fit.c_Rt_h, normalised, file->second, *image, report.people);
  }
  return report;
}

std::string formatReport(const RecallReport& report)
{
  std::string text;
  char line[256];
  for (const RecallSet* set : {&report.heldOut, &report.heldOutTurned, &report.photograph, &report.people}) {
    // Only the people set is left out when empty; the others print even with 0 searches.
    if (set == &report.people && set->frames == 0)
      continue;
    std::snprintf(line, sizeof line, "%s: %d searches\n", set->name.c_str(), set->frames);
    text += line;
    text += "  landmark  recall  median px  p90 px  median norm  p90 norm  candidates\n";
    for (const LandmarkFigures& l : set->landmarks) {
      std::snprintf(line, sizeof line, "  %8d  %5.1f%%  %9.2f  %6.2f  %11.4f  %8.4f  %10.2f\n",
                    l.id, 100.0 * l.recall(), quantile(l.errorsPixels, 0.5),
                    quantile(l.errorsPixels, 0.9), quantile(l.errorsNormalised, 0.5),
                    quantile(l.errorsNormalised, 0.9), l.candidatesPerDetection());
      text += line;
    }
  }
  // One total over movies, photographs and people's photos, each face counted once however many
  // turned poses it would have had.
  std::snprintf(line, sizeof line, "held-out fits dropped: %d\n", report.droppedFits);
  text += line;
  return text;
}

} // namespace posekit::level1recall
