/*
 * Builds the whole patch set of one cascade in the constructor; afterwards the object only hands
 * out stored patches. Labels and fitted poses are first gathered, serially, into a list of faces,
 * from the annotation folder and then from the extra faces' folder. That list is spread into jobs,
 * one per labelled image, changed copy or re-rendering, which run in parallel and write only to
 * slots of their own. A last serial pass merges the slots in job order into the members, so the
 * order of faces and jobs decides both the random draws and the order of the patches.
 */
#include "AnnotatedPatches.h"

#include "LandmarkAnnotations.h"
#include "LandmarkPoses.h"
#include "FaceAugmentation.h"
#include "LandmarkSources.h"
#include "WeakLearners.h"

#include "posekit/facefeatures/FacePatchSampler.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtGui/QImage>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <numbers>
#include <optional>
#include <random>

namespace posekit::landmarktrain {

namespace {

using namespace ov_ks_fsv2::facialfeaturedetector;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Pose = ov::projgeom::dEuclidean3D;

/// Uniform in [-1, 1) from the engine's raw output, the same on every standard library.
double symmetric(std::mt19937& rng)
{
  // The engine gives 0 to 4294967295, so the quotient stays below 1: 0 becomes -1, 2147483648
  // becomes 0 and 3221225472 becomes 0.5.
  return 2.0 * (rng() / 4294967296.0) - 1.0;
}

// A unit quaternion (w, x, y, z) built from half the angle: a quarter turn about axis 2 gives
// about (0.7071, 0, 0, 0.7071). The axis must be 0, 1 or 2, as it indexes the array unchecked.
ov::projgeom::RotationQuaternion<double> axisTurn(int axis, double radians)
{
  double v[3] = {0.0, 0.0, 0.0};
  v[axis] = std::sin(radians / 2.0);
  return ov::projgeom::RotationQuaternion<double>(std::cos(radians / 2.0), v[0], v[1], v[2]);
}

FacePatchGeometry searchGeometry(std::int32_t id)
{
  // The detector's: trunc(window / object size) pixels per unit over the search extent
  // widened by the object size, the head point at the anchor.
  const double resolution = std::trunc(16.0 / 0.03);
  // The extent is looked up by landmark id, so patches of two landmarks may differ in size while
  // sharing the resolution.
  const dVector2 extent =
      FacialFeaturesDetectorV2::searchExtent(FacialFeaturesDetectorV2::Settings(), id);
  FacePatchGeometry g;
  g.resolution = dVector2(resolution, resolution);
  g.extent = dVector2(extent.x() + 0.03, extent.y() + 0.03);
  g.origin = dVector2(0.5, 0.5);
  return g;
}

} // namespace

// Takes exactly four draws from rng, in the order pitch, yaw, roll, depth. Each is a statement of
// its own, which fixes that order; swapping them would give other poses for the same seed.
ov::projgeom::dEuclidean3D turnedPose(const ov::projgeom::dEuclidean3D& c_Rt_h, std::mt19937& rng,
                                      const AnnotatedPatchSettings& s)
{
  const double degree = std::numbers::pi / 180.0;
  const double pitch = symmetric(rng) * s.max_yaw_pitch_degrees * degree;
  const double yaw = symmetric(rng) * s.max_yaw_pitch_degrees * degree;
  const double roll = symmetric(rng) * s.max_roll_degrees * degree;
  const double depth = 1.0 + symmetric(rng) * s.max_depth_change;
  // Turns about different axes do not commute, so the order roll, yaw, pitch is part of the
  // result.
  auto q = axisTurn(2, roll);
  q.multiply(axisTurn(1, yaw));
  q.multiply(axisTurn(0, pitch));
  const Pose turned = c_Rt_h.compose(Pose(q, dVector3(0.0, 0.0, 0.0)));
  // The turn has no translation of its own, so the head's origin stays on its line of sight and
  // only its distance is scaled. With the default 0.08, a head at 0.5 ends between 0.46 and 0.54.
  return Pose(turned.rotation(), c_Rt_h.translation() * depth);
}

// The result is sorted by label file, then face id, because it comes out of a map; the numbering
// of the cutting jobs, and so their random draws, rests on that order. If a.txt holds training
// face 0 and held-out face 1, the held-out side gives face 1 and the training side gives nothing
// from a.txt.
std::vector<ExtraFace> extraFaces(const std::string& folder, bool held_out)
{
  std::ifstream in(folder + "/identities.txt");
  if (!in)
    throw std::runtime_error("cannot read " + folder + "/identities.txt");
  std::string line;
  if (!std::getline(in, line) || line != "pk-identities 1")
    throw std::runtime_error(folder + "/identities.txt: expected the header \"pk-identities 1\"");
  std::map<ExtraFace, bool> faces; // face -> held out
  std::set<std::string> with_held_out;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string identity, side, labels;
    if (!(words >> identity >> side >> labels) || (side != "heldout" && side != "training"))
      throw std::runtime_error(folder + "/identities.txt:" + std::to_string(number) +
                               ": expected \"<identity> heldout|training <label file> <face id>...\"");
    // A face listed twice takes the side of its last line.
    for (int face; words >> face;)
      faces[{labels, face}] = side == "heldout";
    // Marks the label file even if the line gives no face id, which is enough to keep the whole
    // file out of training.
    if (side == "heldout")
      with_held_out.insert(labels);
  }
  std::vector<ExtraFace> out;
  for (const auto& [face, heldout] : faces)
    if (heldout == held_out && (held_out || with_held_out.count(face.labels) == 0))
      out.push_back(face);
  return out;
}

std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> labelledPhoto(const std::string& path)
{
  QImage photo(QString::fromStdString(path));
  if (photo.isNull())
    throw landmarkdata::SourceError("cannot read " + path + " (scripts/fetch-samples fetches it)");
  photo = photo.convertToFormat(QImage::Format_Grayscale8);
  auto gray = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(photo.width(), photo.height()));
  // Copied row by row, since QImage pads its scan lines to a multiple of four bytes; a single
  // block copy would shift the rows of a photo whose width is not such a multiple.
  for (int y = 0; y < photo.height(); ++y)
    std::copy_n(photo.constScanLine(y), photo.width(), gray->rowPointer(y));
  // Carrying a label from the photo into a patch goes through this lens, so it must be the camera
  // the pose was fitted with.
  gray->setLensParameters(landmarkdata::pinholeLens(gray->cols(), gray->rows()));
  return gray;
}

namespace {

/// One labelled image to cut patches from, with the copies to make of it.
struct FaceToCut
{
  // Shared, not copied, as several faces can come from one photo.
  std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> frame;
  /// By poseLandmarkIds; nullopt where the labels lack one.
  std::vector<std::optional<dVector2>> landmarks;
  landmarkdata::PoseFit fit;
  int turned_poses = 0;
  int changed = 0;
  /// Re-renderings through the face mesh (faces labelled with every vertex).
  std::shared_ptr<const landmarkdata::FaceRenderer> renderer;
  int rendered = 0;
};

/// What one job cut: the patches of one image (the labelled one or a copy).
struct CutImage
{
  std::vector<TrainingPatch> patches;
  int positives = 0;
  // Set once sampling starts, even if no patch results. It stays false for a copy whose pose fit
  // failed, which keeps that copy out of the counts.
  bool cut = false;
};

// Keeps the order of poseLandmarkIds() and leaves an empty entry for a missing label, so that
// poseLandmarkIndex() finds the right entry later.
std::vector<std::optional<dVector2>> landmarksOf(const landmarkdata::AnnotationFile& file,
                                                 const landmarkdata::AnnotatedImage& image)
{
  std::vector<std::optional<dVector2>> out;
  for (const std::int32_t id : landmarkdata::poseLandmarkIds())
    out.push_back(file.landmark(image, id));
  return out;
}

// Fits a pose to a copy's carried labels. The fit takes a plain list of pixels without room for
// gaps, so a single missing landmark ends it as MissingLandmark. The camera comes from the copy's
// own pinhole, as a copy need not share the photo's.
landmarkdata::PoseFit fitOf(const LabelledFace& face)
{
  std::vector<dVector2> pixels;
  for (const auto& l : face.landmarks) {
    if (!l) {
      landmarkdata::PoseFit missing;
      missing.outcome = landmarkdata::PoseFitOutcome::MissingLandmark;
      return missing;
    }
    pixels.push_back(*l);
  }
  return landmarkdata::fitPose(pixels, ov::image::coords::ImageTransformChain(lensOf(
                                           face.pinhole, face.image->cols(), face.image->rows())));
}

} // namespace

AnnotatedPatchSource::AnnotatedPatchSource(const std::string& annotation_folder,
                                           const std::string& sample_folder,
                                           Level1CascadeIndex cascade,
                                           const AnnotatedPatchSettings& settings)
{
  using namespace posekit::landmarkdata;
  const AnnotationSet set = readAnnotationFolder(annotation_folder);
  std::vector<SourcePoses> poses;
  if (!settings.held_out) {
    poses = fitTrainingPoses(set);
  } else {
    // fitTrainingPoses leaves the held-out images out, so their labels are fitted here; an image
    // whose fit fails is dropped.
    for (const AnnotationFile& file : set.files) {
      SourcePoses source;
      source.source = file.source;
      for (const AnnotatedImage& image : file.images)
        if (image.labelled && set.split.isHeldOut(file.source, image.id))
          if (const PoseFit fit = fitPose(file, image); fit.outcome == PoseFitOutcome::Fitted)
            source.poses.push_back({image.id, fit});
      poses.push_back(std::move(source));
    }
  }
  // Keeps a setting of 0 or less from reaching the modulo below, where 0 would divide by zero.
  const int step = std::max(1, settings.frame_step);

  struct Sample
  {
    std::int32_t id;
    bool mirrored;
    bool positive;
  };
  std::vector<Sample> samples;
  for (const Level1Landmark& l : kLevel1Landmarks)
    samples.push_back({l.id, l.mirrored, l.cascade == cascade});
  samples.push_back({500, true, cascade == kNoseTip});
  // Names the landmark around which the patches beside the face are placed. If several table
  // entries share the cascade, the last one is taken.
  std::int32_t own_id = 0;
  for (const Level1Landmark& l : kLevel1Landmarks)
    if (l.cascade == cascade)
      own_id = l.id;

  // Cuts every patch of one labelled image under its fitted pose and the turned ones.
  const auto cut = [&](const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& image,
                       const std::vector<std::optional<dVector2>>& landmarks, const PoseFit& fit,
                       int turned_poses, std::mt19937& rng, CutImage& out) {
    const ov::image::Image<ov::image::GRAY_8U>& frame = *image;
    // Computed once per image: the turned poses move the head but keep its fitted shape.
    std::vector<dVector3> shape;
    poseLandmarkModel().computeShape(fit.shape, shape);
    // Local to the call, so that jobs running at the same time share no pyramid.
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(image);
    out.cut = true;

    // The fitted pose comes first, and the turned ones are all drawn before any jitter; this order
    // is part of what a seed reproduces.
    std::vector<Pose> frame_poses{fit.c_Rt_h};
    for (int a = 0; a < turned_poses; ++a)
      frame_poses.push_back(turnedPose(fit.c_Rt_h, rng, settings));
    for (const Pose& pose : frame_poses) {
      for (const Sample& s : samples) {
        TrainingPatch patch;
        if (!sampleFacePatch(pyramid, pose, shape.at(posekit::landmarkdata::poseLandmarkIndex(s.id)), dVector3(0, 0, 1),
                             s.mirrored, searchGeometry(s.id), patch.image))
          continue;
        patch.kind = s.positive ? PatchKind::Landmark : PatchKind::OtherLandmark;
        if (s.positive) {
          const auto& label = landmarks.at(posekit::landmarkdata::poseLandmarkIndex(s.id));
          // A positive without its label is dropped altogether. Keeping it as another kind would
          // teach the cascade that its own landmark is a wrong answer.
          if (!label)
            continue;
          // The label goes from frame pixel to line of sight and from there to patch pixel, so the
          // positive sits where the label is, not where the fitted model would put it.
          dVector2 at =
              patch.image.transformChain().p_from_l(frame.transformChain().l_from_p(*label));
          at = dVector2(at.x() + symmetric(rng) * settings.jitter_pixels,
                        at.y() + symmetric(rng) * settings.jitter_pixels);
          // A landmark outside the patch drops the patch: with 20 columns, x = 19 is kept and 19.2
          // is not. The negated form also drops NaN, for which every comparison is false.
          if (!(at.x() >= 0.0 && at.y() >= 0.0 && at.x() <= patch.image.cols() - 1 &&
                at.y() <= patch.image.rows() - 1))
            continue;
          patch.landmark = at;
          ++out.positives;
        }
        out.patches.push_back(std::move(patch));
      }
    }
    // Beside the face, under the fitted pose: a face width left and right, a face height
    // above and below the cascade's own landmark.
    const dVector3 own = shape.at(posekit::landmarkdata::poseLandmarkIndex(own_id));
    // Done for the fitted pose only, so an image adds at most four of these patches, however many
    // turned poses it has.
    for (const dVector3& offset : {dVector3(0.1, 0.0, 0.0), dVector3(-0.1, 0.0, 0.0),
                                  dVector3(0.0, 0.13, 0.0), dVector3(0.0, -0.13, 0.0)}) {
      TrainingPatch patch;
      patch.kind = PatchKind::AwayFromFace;
      if (sampleFacePatch(pyramid, fit.c_Rt_h, own + offset, dVector3(0, 0, 1), false,
                          searchGeometry(own_id), patch.image))
        out.patches.push_back(std::move(patch));
    }
  };

  // A source labelled in both folders is taken from the extra faces' alone, whose labels list
  // every mesh vertex.
  std::set<std::string> extra_labels;
  // Both sides are gathered whatever held_out says, so a source with labels in the extra folder is
  // skipped here in either mode. The names compared are label files: source a.png is looked up as
  // a.png.txt.
  if (!settings.extra_faces.empty())
    for (const bool side : {false, true})
      for (const ExtraFace& e : extraFaces(settings.extra_faces, side))
        extra_labels.insert(e.labels);

  // Every labelled image, in a fixed order, with the copies to make of it.
  std::vector<FaceToCut> faces;
  // Runs parallel to faces: each push to one needs a push to the other, or the frame counts below
  // are credited to the wrong faces.
  std::vector<bool> extra;
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    const AnnotationFile& file = set.files[f];
    // Pairs by position, so the annotation files must come in the order of the source table.
    const LandmarkSource& source = landmarkSources().at(f);
    if (extra_labels.count(file.source + ".txt") != 0)
      continue;
    // Points into poses, which must therefore stay unchanged while the frames are read.
    std::map<int, const FittedImage*> fitted;
    for (const SourcePoses& p : poses)
      if (p.source == file.source)
        for (const FittedImage& image : p.poses)
          fitted[image.id] = &image;
    // Spares reading the frames of a source from which nothing could be cut.
    if (fitted.empty())
      continue;
    int kept = 0;
    forEachLabelledFrame(source, sample_folder, [&](int id, const auto& frame) {
      const auto found = fitted.find(id);
      if (found == fitted.end() || set.split.isHeldOut(file.source, id) != settings.held_out)
        return;
      // The counter moves only for movie frames that passed the test above, so a step of 3 keeps
      // the first, fourth and seventh usable frame, whatever their ids. Other kinds of source are
      // not thinned.
      if (source.kind == SourceKind::Movie && kept++ % step != 0)
        return;
      const auto image = std::find_if(file.images.begin(), file.images.end(),
                                      [&](const AnnotatedImage& i) { return i.id == id; });
      FaceToCut face;
      face.frame = frame;
      if (image != file.images.end())
        face.landmarks = landmarksOf(file, *image);
      else
        face.landmarks.assign(poseLandmarkIds().size(), std::nullopt);
      face.fit = found->second->fit;
      face.turned_poses = settings.augmented_poses;
      face.changed = settings.changed_copies;
      faces.push_back(std::move(face));
      extra.push_back(false);
    });
  }

  std::optional<FaceMesh> mesh;
  if (settings.extra_rendered > 0 && !settings.extra_faces.empty())
    mesh = readFaceMesh(settings.face_mesh);
  if (!settings.extra_faces.empty()) {
    // These three maps read each label file and photo once, although several faces may share them.
    std::map<std::string, AnnotationFile> files;
    std::map<std::string, std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>> photos;
    std::map<std::string, RgbImage> colour;
    for (const ExtraFace& e : extraFaces(settings.extra_faces, settings.held_out)) {
      auto file = files.find(e.labels);
      if (file == files.end())
        file = files.emplace(e.labels, readAnnotationFile(settings.extra_faces + "/" + e.labels)).first;
      const auto image = std::find_if(file->second.images.begin(), file->second.images.end(),
                                      [&](const AnnotatedImage& i) { return i.id == e.face && i.labelled; });
      // A listed face without a labelled image of that id is passed over without an error, as is
      // one whose fit fails below.
      if (image == file->second.images.end())
        continue;
      const PoseFit fit = fitPose(file->second, *image);
      if (fit.outcome != PoseFitOutcome::Fitted)
        continue;
      const std::string path = sample_folder + "/" + file->second.source;
      // Indexing the map inserts a null pointer on first use, which marks the photo as not yet
      // read.
      auto& photo = photos[path];
      if (!photo)
        photo = labelledPhoto(path);
      FaceToCut face;
      face.frame = photo;
      face.landmarks = landmarksOf(file->second, *image);
      face.fit = fit;
      face.turned_poses = settings.extra_augmented_poses;
      face.changed = settings.changed_copies;
      // Re-rendering needs a label for every mesh vertex. Other faces keep rendered at 0, so no
      // job will ask for their null renderer.
      if (mesh && file->second.vertices.size() == static_cast<std::size_t>(kFaceMeshVertices)) {
        auto rgb = colour.find(path);
        if (rgb == colour.end())
          rgb = colour.emplace(path, toRgbImage(QImage(QString::fromStdString(path)))).first;
        face.renderer = std::make_shared<const FaceRenderer>(*mesh, rgb->second, meshTexture(file->second, *image));
        face.rendered = settings.extra_rendered;
      }
      faces.push_back(std::move(face));
      extra.push_back(true);
    }
  }

  // One job per image to cut: the labelled one, its changed copies, its re-renderings. Each job
  // draws from a generator of its own, seeded by the seed and its number, so that the jobs may
  // run in any order on any number of threads.
  struct Job
  {
    std::size_t face;
    int copy; ///< -1 the labelled image, 0 .. changed - 1 a changed copy, then the renderings
  };
  std::vector<Job> jobs;
  // With 2 changed copies and 3 renderings a face gets six jobs: -1 is the image, 0 and 1 the
  // changed copies, 2 to 4 the renderings.
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (int c = -1; c < faces[f].changed + faces[f].rendered; ++c)
      jobs.push_back({f, c});
  // Holds only the vertex list 0, 1, 2 and so on, so that landmarksOf can look up landmarks in a
  // rendering, whose points come in vertex order.
  AnnotationFile all_vertices;
  for (int v = 0; v < kFaceMeshVertices; ++v)
    all_vertices.vertices.push_back(v);
  FaceAugmentationSettings render_change = settings.augmentation;
  render_change.max_image_roll = 0.0; // the rendering turned the head already

  // Sized before the loop, so each job writes to its own element without a lock and nothing is
  // reallocated under another thread.
  std::vector<CutImage> cuts(jobs.size());
  std::vector<std::string> failures(jobs.size());
  const long job_count = static_cast<long>(jobs.size());
#pragma omp parallel for num_threads(threadCount(settings.threads)) schedule(dynamic, 1)
  for (long j = 0; j < job_count; ++j) {
    // An exception must not leave an OpenMP parallel region, or the program terminates. The text
    // is kept instead and thrown after the loop, as a std::runtime_error whatever its first type
    // was.
    try {
      const auto n = static_cast<std::size_t>(j);
      const Job& job = jobs[n];
      const FaceToCut& face = faces[job.face];
      // Unsigned arithmetic wraps modulo 2^32, and because the factor is odd, different job
      // numbers give different seeds. Job 0 gets the plain seed; with seed 1, job 1 gets
      // 0x9E3779BA.
      std::mt19937 rng(settings.seed + 0x9E3779B9u * static_cast<std::uint32_t>(j));
      // The labelled image was fitted when the faces were gathered, so it is cut directly under
      // that pose.
      if (job.copy < 0) {
        cut(face.frame, face.landmarks, face.fit, face.turned_poses, rng, cuts[n]);
        continue;
      }
      // The labelled image's pinhole is the pose fits' own.
      const double pixels = faceWidthPixels(face.frame->cols(), face.fit.c_Rt_h.translation().z());
      LabelledFace changed;
      if (job.copy < face.changed) {
        LabelledFace labelled{face.frame, pinholeOf(face.frame->cols(), face.frame->rows()), face.landmarks};
        changed = changedFace(aroundFace(labelled, pixels), pixels, rng, settings.augmentation);
      } else {
        const RenderedFace rendered = renderedFace(*face.renderer, *mesh, pixels, rng, settings.augmentation);
        AnnotatedImage image;
        image.labelled = true;
        image.score = 1.0;
        image.points = rendered.vertices;
        const LabelledFace whole{rendered.image, rendered.pinhole, landmarksOf(all_vertices, image)};
        // From here the rendering's own face width counts, not the one measured in the photo.
        changed = changedFace(aroundFace(whole, rendered.face_pixels), rendered.face_pixels, rng, render_change);
      }
      // The change moved the labels, so the photo's pose no longer holds and the copy needs a fit
      // of its own. If that fails, its slot stays uncut and the merge skips it.
      const PoseFit fit = fitOf(changed);
      if (fit.outcome == PoseFitOutcome::Fitted)
        cut(changed.image, changed.landmarks, fit, face.turned_poses, rng, cuts[n]);
    } catch (const std::exception& e) {
      failures[static_cast<std::size_t>(j)] = e.what();
    }
  }
  // Throws the failure of the lowest job number, not the first in time, so the message does not
  // depend on the threads. The members are still untouched at this point.
  for (const std::string& failure : failures)
    if (!failure.empty())
      throw std::runtime_error(failure);
  // Merging by job number, not by finishing time, keeps the patch order the same for any thread
  // count.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (!cuts[j].cut)
      continue;
    // Counts images, copies included: an extra face with two changed copies, all fitted, adds 3 to
    // _frames, 3 to _extra_frames and 2 to _copies.
    ++_frames;
    if (extra[jobs[j].face])
      ++_extra_frames;
    if (jobs[j].copy >= 0)
      ++_copies;
    _positives += cuts[j].positives;
    for (TrainingPatch& patch : cuts[j].patches)
      _patches.push_back(std::move(patch));
  }
}

} // namespace posekit::landmarktrain
