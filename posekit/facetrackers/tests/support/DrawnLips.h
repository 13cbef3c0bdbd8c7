#pragma once
// Test support of the mouth tracking code: a synthetic mouth shape model, a flat head mesh in
// front of the mouth, and frames of drawn lips. A frame is a 320 x 240 GRAY_8U image (the
// level-1 size of a 640 x 480 camera) whose chain has lens parameters (focal length 300,
// centre (159.5, 119.5), a little radial distortion) and an identity camera pose; the lips are
// a lip texture on the plane z = lipPlaneZ() of the head frame, seen under the head pose, with
// the inner-lip polygon of a mouth (points 0, 8, 9, 10, 4, 11, 12, 13 projected) filled dark.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>

#include <memory>
#include <vector>

namespace FaceMeshPack {
class HeadMesh;
}
namespace ov::eod {
class FaceOutputDataV2;
}
namespace ov::facesearch {
class FaceSearcherResult;
}
namespace HeadModelPack {
class MouthV2;
template <class Point> class LinearShapeModel;
}

namespace posekit::test {

using MouthShapeModel = HeadModelPack::LinearShapeModel<ov::vector::dVector2>;

/// A 14-point mean (corners at x = ±0.3209, upper lips at negative PCA y), four orthonormal
/// bases (0 opens the jaw, 1 raises the upper lip, 2 widens the mouth, 3 moves the outer
/// lips sideways) and the decreasing mode values 0.04, 0.02, 0.01, 0.005.
std::shared_ptr<const MouthShapeModel> syntheticMouthShapeModel();

/// A shape model in the stream form of "mouthmodel.bin" (version 1, mean, bases, mode values).
QByteArray mouthShapeModelFile(const MouthShapeModel& model);

/// A mouth of the synthetic model with these coefficients, placed by lipReferencePoints().
HeadModelPack::MouthV2 syntheticMouth(const std::vector<double>& coefficients);

/// A mouth as the contour fitter builds its states for the reference points lipReferencePoints():
/// placed by the generator's reference shape. With generatorReferenceCoefficients() its corners
/// are exactly the reference mouth corners, so that the face record's mouth landmarks and the
/// fitter agree.
HeadModelPack::MouthV2 generatorMouth(const std::vector<double>& coefficients);
/// The coefficients of that reference shape for the synthetic model: (−0.55 √0.04, 0, 0.3 √0.01, 0).
std::vector<double> generatorReferenceCoefficients();

/// Six head reference points in metres: the eye corners, then the mouth corners 4 and 5.
const std::vector<ov::vector::dVector3>& lipReferencePoints();

/// The depth of the textured lip plane in the head frame.
double lipPlaneZ();
/// A head mesh of two triangles covering the mouth region on that plane, normal (0, 0, -1).
FaceMeshPack::HeadMesh lipPlaneMesh();

/// A head pose 0.5 m in front of the camera, turned by `yaw` radians about the head's y axis
/// and moved by `shift` (metres, camera frame).
ov::projgeom::Euclidean3D<double> lipHeadPose(double yaw = 0.0,
                                              const ov::vector::dVector3& shift = {0.0, 0.0, 0.0});

/// Draws the lips of `mouth` (or only the texture) under `pose` into every pixel of image,
/// through the image's own chain. With a `rest` mouth the skin of the lower lip and chin moves
/// with the jaw, as on a face: below the mouth corners the texture is carried by the lower lip
/// middle's displacement from its place in `rest` (fully from 6 mm below the corner line and
/// between the corners, fading out over 6 mm above and beside them). Without one the texture
/// stays where it is whatever the mouth does.
void drawLips(ov::image::Image<ov::image::GRAY_8U>& image, const ov::projgeom::Euclidean3D<double>& pose,
              const HeadModelPack::MouthV2* mouth, const HeadModelPack::MouthV2* rest = nullptr);
/// The drawn lips of `mouth` (its head points moved by its head offset) under `pose`; without
/// a mouth only the texture.
std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> drawnLipsImage(const ov::projgeom::Euclidean3D<double>& pose,
                                                                     const HeadModelPack::MouthV2* mouth);

/// The face record of drawn lips: the core landmarks 0 to 7 (lipReferencePoints and two more)
/// and the mouth landmarks 4, 100 to 105 of the outer points of `mouth`.
void setLipLandmarks(ov::eod::FaceOutputDataV2& face, const HeadModelPack::MouthV2& mouth);
/// A face search result of drawn lips of `mouth` under `pose`: the frame's source image is the
/// drawn lips image, the face record as setLipLandmarks gives it, the head record of the pose.
std::shared_ptr<ov::facesearch::FaceSearcherResult> lipSearchResult(const ov::projgeom::Euclidean3D<double>& pose,
                                                                    const HeadModelPack::MouthV2& mouth);

} // namespace posekit::test
