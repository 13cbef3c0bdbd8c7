#pragma once
// The annotated faces as the face trackers meet them at run time: the head pose and the
// head-frame landmarks that the level-1 face search gives for a face, and the face search
// result that hands them to a tracker. The pose and shape are the annotation's pose fit
// (tools/pk-landmark-data: the level-1 search's landmark model fitted to the labels); they
// are put into the face frame exactly as the version-2 face searcher puts its level-1
// results (the adjustment of the reference landmarks), and the lip and eyebrow landmarks
// come from the head model mesh of the fitted shape, as the searcher's model landmarks do.
// So a tracker trained or measured on these faces sees the frames it sees behind a face
// search, with the labels as the only measurement.
//
// Pure functions over the annotation readers; the head model mesh is read once per call.

#include "LandmarkAnnotations.h"
#include "LandmarkPoses.h"

#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace ov::facesearch {
class FaceSearcherResult;
}

namespace posekit::annotatedfaces {

using ov::vector::dVector2;
using ov::vector::dVector3;

/// The landmark ids a level-1 search result holds: the reference points 0 to 7 and 500 of
/// the fit, then the lip points 100 to 105, 200 to 207 and the eyebrow points 300 to 302,
/// 400 to 402 of the head model.
const std::vector<std::int32_t>& resultLandmarkIds();

struct AnnotatedFace
{
  int id = 0;
  /// The source image's size.
  int width = 0;
  int height = 0;
  /// Head (face frame) to camera, the camera of a library camera of the source image
  /// (camera()): its x points to the image's left and its y up, so an upright face seen from
  /// the front has a rotation near the identity.
  ov::projgeom::Euclidean3D<double> pose;
  /// The fitted shape coefficients of the landmark model and the head model.
  std::vector<double> shape;
  /// Every id of resultLandmarkIds, face frame (metres).
  std::map<std::int32_t, dVector3> hLandmarks;
  /// The labelled pixel of every landmark the annotation gives (source-image pixels).
  std::map<std::int32_t, dVector2> labels;

  /// The camera of the source image as the library's cameras give it (landmarkdata::cameraLens).
  ov::image::coords::ImageTransformChain camera() const;
  /// The pixel of a head-frame point under the pose, through camera().
  dVector2 project(const dVector3& h) const;
};

/// The face of one labelled image; nullopt when the pose fit does not succeed.
std::optional<AnnotatedFace> annotatedFace(const landmarkdata::AnnotationFile& file,
                                           const landmarkdata::AnnotatedImage& image);

/// The faces of every labelled image of a source whose fit succeeds, in id order: the
/// held-out ones (held_out true) or the training ones.
std::vector<AnnotatedFace> annotatedFaces(const landmarkdata::AnnotationSet& set,
                                          const landmarkdata::AnnotationFile& file, bool held_out);

using AnnotatedFrameUse =
    std::function<void(const AnnotatedFace&, const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>&)>;

/// Hands each face of annotatedFaces (set, file, held_out) with its frame from the sample
/// folder (landmarkdata::forEachLabelledFrame), in id order; the frame carries the lens of
/// the face's camera().
/// - throws landmarkdata::SourceError when the source is missing or cannot be read.
void forEachAnnotatedFrame(const landmarkdata::AnnotationSet& set, const landmarkdata::AnnotationFile& file,
                           bool held_out, const std::string& sample_folder, const AnnotatedFrameUse& use);

/// The level-1 face search result of the face in that frame: the head record of the pose,
/// the face record with every landmark of resultLandmarkIds (head frame), their pixels, and
/// the frame, which must carry the face's camera() (as forEachAnnotatedFrame hands it).
std::shared_ptr<ov::facesearch::FaceSearcherResult>
searchResult(const AnnotatedFace& face,
             const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& frame);

} // namespace posekit::annotatedfaces
