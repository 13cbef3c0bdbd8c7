/*
 * Turns hand-labelled images into the face results that a level-1 search would give, so that code
 * working on such results can be fed from labels. A pose and shape are fitted to the labels of an
 * image, and the fit is moved into the library's face frame and camera. From the same shape come
 * the 3D landmarks, both those of the fit and those of the head model mesh. Frames are then
 * matched to their faces by image id, and a face with its frame can be packed as a search result.
 * The order of the landmark id lists ties the steps together, since points are matched to ids by
 * position.
 */
#include "AnnotatedFaces.h"

#include "LandmarkSources.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <algorithm>

namespace posekit::annotatedfaces {

namespace {

// The order matters: point i after the reference points of the mesh model belongs to id i here.
const std::vector<std::int32_t>& modelLandmarkIds()
{
  static const std::vector<std::int32_t> ids{100, 101, 102, 103, 104, 105, 200, 201, 202, 203,
                                             204, 205, 206, 207, 300, 301, 302, 400, 401, 402};
  return ids;
}

// The number of reference ids put in front of the model ids below. Id 100 is therefore point 6 of
// the mesh model and id 402, the last of the twenty, is point 25.
constexpr std::size_t kMeshReferencePoints = 6;

// The head model mesh's landmarks 0 to 5 and the model landmarks as one linear model of its
// shape: the mesh and its landmarks are linear in the shape weights.
const ov_ks_fsv2::kelp::LinearShapeModel3D& meshLandmarkModel()
{
  // Built on the first call and kept, as the mesh does not change between faces.
  static const ov_ks_fsv2::kelp::LinearShapeModel3D model = [] {
    std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5};
    ids.insert(ids.end(), modelLandmarkIds().begin(), modelLandmarkIds().end());
    // Takes as many shape bases as the pose landmark model has, so that the weights of one fit can
    // shape both models.
    return ov_ks_fsv2::kelp::HeadModelMesh().referencePointPCAModel(
        static_cast<int>(landmarkdata::poseLandmarkModel().numberOfBases()), ids);
  }();
  return model;
}

} // namespace

// The ids of the pose fit come first, then those of the head model. An annotated face has a 3D
// landmark for each of them, but a label only where the file has one.
const std::vector<std::int32_t>& resultLandmarkIds()
{
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> all = landmarkdata::poseLandmarkIds();
    all.insert(all.end(), modelLandmarkIds().begin(), modelLandmarkIds().end());
    return all;
  }();
  return ids;
}

// Depends on the image size alone, so width and height must be set before anything is projected.
ov::image::coords::ImageTransformChain AnnotatedFace::camera() const
{
  return ov::image::coords::ImageTransformChain(landmarkdata::cameraLens(width, height));
}

// Takes a point in the face frame, moves it into the camera frame by the pose and then projects it
// to pixels.
dVector2 AnnotatedFace::project(const dVector3& h) const { return camera().p_from_w(pose.transformPoint(h)); }

// Gives nothing for an image without labels or one whose fit did not succeed, so a caller that
// gets a face can rely on its pose and landmarks being filled in.
std::optional<AnnotatedFace> annotatedFace(const landmarkdata::AnnotationFile& file,
                                           const landmarkdata::AnnotatedImage& image)
{
  if (!image.labelled)
    return std::nullopt;
  const landmarkdata::PoseFit fit = landmarkdata::fitPose(file, image);
  if (fit.outcome != landmarkdata::PoseFitOutcome::Fitted)
    return std::nullopt;
  AnnotatedFace face;
  face.id = image.id;
  face.width = file.width;
  face.height = file.height;
  face.shape = fit.shape;

  // The reference points of the fit, moved into the face frame with the pose moved the
  // other way, as the face searcher converts a level-1 result. The fit's camera is the
  // pinhole one (x right, y down); the library's is turned half about the view from it.
  std::vector<dVector3> reference;
  landmarkdata::poseLandmarkModel().computeShape(fit.shape, reference);
  ov::projgeom::Euclidean3D<double> adjustment;
  ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(reference, adjustment);
  // Turns x and y round and leaves the depth: (0.1, 0.2, 0.6) in the fit's camera becomes (-0.1,
  // -0.2, 0.6) in the library's.
  const ov::projgeom::Euclidean3D<double> half_turn(ov::projgeom::RotationQuaternion<double>(0.0, 0.0, 0.0, 1.0),
                                                    dVector3(0.0, 0.0, 0.0));
  // Read from the right: face frame to model frame, model frame to the fit's camera, then the half
  // turn. The inverse cancels the adjustment given to the landmarks below, so they still land
  // where the fit put them; the two must be changed together.
  face.pose = half_turn.compose(fit.c_Rt_h.compose(adjustment.inverse()));
  const auto& ids = landmarkdata::poseLandmarkIds();
  for (std::size_t i = 0; i < ids.size(); ++i)
    face.hLandmarks[ids[i]] = adjustment.transformPoint(reference[i]);

  // The lips and eyebrows of the head model of that shape, in its own face frame (the head
  // model mesh shaped, moved by the adjustment of its landmarks 0 to 5, and read at them).
  std::vector<dVector3> model_points;
  meshLandmarkModel().computeShape(fit.shape, model_points);
  ov::projgeom::Euclidean3D<double> mesh_adjustment;
  ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(model_points, mesh_adjustment);
  // Skips the six reference points, which served for the adjustment only; the landmarks of the fit
  // with those ids are already stored.
  for (std::size_t i = 0; i < modelLandmarkIds().size(); ++i)
    face.hLandmarks[modelLandmarkIds()[i]] = mesh_adjustment.transformPoint(model_points[kMeshReferencePoints + i]);

  for (const std::int32_t id : resultLandmarkIds())
    if (const auto label = file.landmark(image, id))
      face.labels[id] = *label;
  return face;
}

// Keeps the faces on the asked side of the split, in the order of the file's images; images that
// give no face are left out.
std::vector<AnnotatedFace> annotatedFaces(const landmarkdata::AnnotationSet& set,
                                          const landmarkdata::AnnotationFile& file, bool held_out)
{
  std::vector<AnnotatedFace> faces;
  for (const landmarkdata::AnnotatedImage& image : file.images) {
    if (set.split.isHeldOut(file.source, image.id) != held_out)
      continue;
    if (auto face = annotatedFace(file, image))
      faces.push_back(std::move(*face));
  }
  return faces;
}

void forEachAnnotatedFrame(const landmarkdata::AnnotationSet& set, const landmarkdata::AnnotationFile& file,
                           bool held_out, const std::string& sample_folder, const AnnotatedFrameUse& use)
{
  const std::vector<AnnotatedFace> faces = annotatedFaces(set, file, held_out);
  const auto& sources = landmarkdata::landmarkSources();
  // The file names its source; without a matching one there are no frames to read, and the
  // function returns without a call.
  const auto source = std::find_if(sources.begin(), sources.end(),
                                   [&](const landmarkdata::LandmarkSource& s) { return s.file == file.source; });
  if (source == sources.end() || faces.empty())
    return;
  auto next = faces.begin();
  landmarkdata::forEachLabelledFrame(*source, sample_folder, [&](int id, const auto& frame) {
    // Faces and frames are walked in step, so frames must come in the order of the file's images.
    // With faces 3 and 7, frames 0 to 2 are passed over, 3 is used, and the next one used is 7.
    if (next == faces.end() || next->id != id)
      return;
    // The lens is set on a copy, as the frame handed in is left as it was.
    auto seen = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(*frame);
    seen->setLensParameters(landmarkdata::cameraLens(frame->cols(), frame->rows()));
    use(*next++, seen);
  });
}

// Packs the fitted face, not the labels: the 2D landmarks are the 3D ones projected by the same
// pose, so the two agree with each other.
std::shared_ptr<ov::facesearch::FaceSearcherResult>
searchResult(const AnnotatedFace& face, const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& frame)
{
  auto result = std::make_shared<ov::facesearch::FaceSearcherResult>();
  // Must come first, as the head and face data filled in below are reached through the result.
  result->createOutputData();
  result->setSearchLevel(1);
  ov::facesearch::setHeadPoseOfOutputData(*result->headOutputData, face.pose);
  result->headOutputData->setTrackState(1);
  for (const std::int32_t id : resultLandmarkIds()) {
    // Every result id comes from one of the two lists that filled this map, so the lookup finds it
    // for a face made by annotatedFace and would throw for one left incomplete.
    const dVector3& h = face.hLandmarks.at(id);
    ov::eod::FaceLandmark record;
    record.id = id;
    record.x = static_cast<float>(h[0]);
    record.y = static_cast<float>(h[1]);
    record.z = static_cast<float>(h[2]);
    result->faceOutputData->setLandmark(record);
    result->landmarks[id] = face.project(h);
  }
  auto video_frame = std::make_shared<ov::camera::VideoFrame>();
  video_frame->setSourceImage(frame);
  result->videoFrame = video_frame;
  return result;
}

} // namespace posekit::annotatedfaces
