#include "AnnotatedPatches.h"

#include "LandmarkAnnotations.h"
#include "LandmarkPoses.h"
#include "LandmarkSources.h"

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
  return 2.0 * (rng() / 4294967296.0) - 1.0;
}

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
  const dVector2 extent =
      FacialFeaturesDetectorV2::searchExtent(FacialFeaturesDetectorV2::Settings(), id);
  FacePatchGeometry g;
  g.resolution = dVector2(resolution, resolution);
  g.extent = dVector2(extent.x() + 0.03, extent.y() + 0.03);
  g.origin = dVector2(0.5, 0.5);
  return g;
}

} // namespace

ov::projgeom::dEuclidean3D turnedPose(const ov::projgeom::dEuclidean3D& c_Rt_h, std::mt19937& rng,
                                      const AnnotatedPatchSettings& s)
{
  const double degree = std::numbers::pi / 180.0;
  const double pitch = symmetric(rng) * s.max_yaw_pitch_degrees * degree;
  const double yaw = symmetric(rng) * s.max_yaw_pitch_degrees * degree;
  const double roll = symmetric(rng) * s.max_roll_degrees * degree;
  const double depth = 1.0 + symmetric(rng) * s.max_depth_change;
  auto q = axisTurn(2, roll);
  q.multiply(axisTurn(1, yaw));
  q.multiply(axisTurn(0, pitch));
  const Pose turned = c_Rt_h.compose(Pose(q, dVector3(0.0, 0.0, 0.0)));
  return Pose(turned.rotation(), c_Rt_h.translation() * depth);
}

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
    for (int face; words >> face;)
      faces[{labels, face}] = side == "heldout";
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
  for (int y = 0; y < photo.height(); ++y)
    std::copy_n(photo.constScanLine(y), photo.width(), gray->rowPointer(y));
  gray->setLensParameters(landmarkdata::pinholeLens(gray->cols(), gray->rows()));
  return gray;
}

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
  std::mt19937 rng(settings.seed);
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
  std::int32_t own_id = 0;
  for (const Level1Landmark& l : kLevel1Landmarks)
    if (l.cascade == cascade)
      own_id = l.id;

  // Cuts every patch of one labelled frame under its fitted pose and the turned ones.
  const auto cut = [&](const AnnotationFile& file, const AnnotatedImage* image, const PoseFit& fit,
                       const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& frame,
                       int augmented_poses) {
    std::vector<dVector3> shape;
    poseLandmarkModel().computeShape(fit.shape, shape);
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(frame);
    ++_frames;

    std::vector<Pose> frame_poses{fit.c_Rt_h};
    for (int a = 0; a < augmented_poses; ++a)
      frame_poses.push_back(turnedPose(fit.c_Rt_h, rng, settings));
    for (const Pose& pose : frame_poses) {
      for (const Sample& s : samples) {
        TrainingPatch patch;
        if (!sampleFacePatch(pyramid, pose, shape.at(posekit::landmarkdata::poseLandmarkIndex(s.id)), dVector3(0, 0, 1),
                             s.mirrored, searchGeometry(s.id), patch.image))
          continue;
        patch.kind = s.positive ? PatchKind::Landmark : PatchKind::OtherLandmark;
        if (s.positive) {
          const auto label = image == nullptr ? std::nullopt : file.landmark(*image, s.id);
          if (!label)
            continue;
          dVector2 at =
              patch.image.transformChain().p_from_l(frame->transformChain().l_from_p(*label));
          at = dVector2(at.x() + symmetric(rng) * settings.jitter_pixels,
                        at.y() + symmetric(rng) * settings.jitter_pixels);
          if (!(at.x() >= 0.0 && at.y() >= 0.0 && at.x() <= patch.image.cols() - 1 &&
                at.y() <= patch.image.rows() - 1))
            continue;
          patch.landmark = at;
          ++_positives;
        }
        _patches.push_back(std::move(patch));
      }
    }
    // Beside the face, under the fitted pose: a face width left and right, a face height
    // above and below the cascade's own landmark.
    const dVector3 own = shape.at(posekit::landmarkdata::poseLandmarkIndex(own_id));
    for (const dVector3& offset : {dVector3(0.1, 0.0, 0.0), dVector3(-0.1, 0.0, 0.0),
                                  dVector3(0.0, 0.13, 0.0), dVector3(0.0, -0.13, 0.0)}) {
      TrainingPatch patch;
      patch.kind = PatchKind::AwayFromFace;
      if (sampleFacePatch(pyramid, fit.c_Rt_h, own + offset, dVector3(0, 0, 1), false,
                          searchGeometry(own_id), patch.image))
        _patches.push_back(std::move(patch));
    }
  };

  for (std::size_t f = 0; f < set.files.size(); ++f) {
    const AnnotationFile& file = set.files[f];
    const LandmarkSource& source = landmarkSources().at(f);
    std::map<int, const FittedImage*> fitted;
    for (const SourcePoses& p : poses)
      if (p.source == file.source)
        for (const FittedImage& image : p.poses)
          fitted[image.id] = &image;
    if (fitted.empty())
      continue;
    int kept = 0;
    forEachLabelledFrame(source, sample_folder, [&](int id, const auto& frame) {
      const auto found = fitted.find(id);
      if (found == fitted.end() || set.split.isHeldOut(file.source, id) != settings.held_out)
        return;
      if (source.kind == SourceKind::Movie && kept++ % step != 0)
        return;
      const auto image = std::find_if(file.images.begin(), file.images.end(),
                                      [&](const AnnotatedImage& i) { return i.id == id; });
      cut(file, image == file.images.end() ? nullptr : &*image, found->second->fit, frame, settings.augmented_poses);
    });
  }

  if (settings.extra_faces.empty())
    return;
  std::map<std::string, AnnotationFile> files;
  for (const ExtraFace& face : extraFaces(settings.extra_faces, settings.held_out)) {
    auto file = files.find(face.labels);
    if (file == files.end())
      file = files.emplace(face.labels, readAnnotationFile(settings.extra_faces + "/" + face.labels)).first;
    const auto image = std::find_if(file->second.images.begin(), file->second.images.end(),
                                    [&](const AnnotatedImage& i) { return i.id == face.face && i.labelled; });
    if (image == file->second.images.end())
      continue;
    const PoseFit fit = fitPose(file->second, *image);
    if (fit.outcome != PoseFitOutcome::Fitted)
      continue;
    ++_extra_frames;
    cut(file->second, &*image, fit, labelledPhoto(sample_folder + "/" + file->second.source),
        settings.extra_augmented_poses);
  }
}

} // namespace posekit::landmarktrain
