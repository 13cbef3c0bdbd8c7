#pragma once
// Test support of the eyebrow tracking code: faces with drawn eyebrows (and, where wanted, the
// drawn lips of DrawnLips.h). A frame is a 640 x 480 GRAY_8U camera image whose chain has lens
// parameters (focal length 600, centre (319.5, 239.5)) and an identity camera pose. Each
// eyebrow is a dark band 5 mm wide along the curve of the synthetic eyebrow model's shape for
// the scene's parameters, drawn on the plane of its eyebrow rectangle (placed from the eye
// corners by the model's values), over a textured skin on those planes; the lips lie on their
// own plane below.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace FaceTrackerPack {
class EyebrowPCAShapeModel;
}
namespace HeadModelPack {
class MouthV2;
}
namespace ov::facesearch {
class FaceSearcherResult;
}
namespace ov::eod {
class FaceOutputDataV2;
}
namespace ov::image {
class ImageBase;
}
namespace VideoPipePack {
class VideoData;
}

namespace posekit::test {

struct BrowScene
{
  /// The eye corners 0 to 3 (head frame). By default each eye's outer corner first, so the two
  /// rectangles lie mirrored about x = 0.
  std::vector<ov::vector::dVector3> eyeCorners = mirroredEyeCorners();
  /// The drawn eyebrow shape: parameters of the synthetic eyebrow model.
  std::vector<double> shape{0.0, 0.0, 0.0, 0.0, 0.0};
  ov::projgeom::Euclidean3D<double> pose = browHeadPose();
  /// Lips drawn below the eyebrows, when set.
  const HeadModelPack::MouthV2* mouth = nullptr;
  /// With lips, the mouth whose lower lip and chin carry the skin texture as drawn: the drawn
  /// mouth's lower lip moves that skin with it (see drawLips). Unset, the skin stays put.
  const HeadModelPack::MouthV2* restMouth = nullptr;

  static std::vector<ov::vector::dVector3> mirroredEyeCorners();
  /// Identity rotation (the face towards the camera, head +y down the image), 0.45 m away, turned by yaw radians about
  /// the head's y axis and moved by shift (camera frame).
  static ov::projgeom::Euclidean3D<double> browHeadPose(double yaw = 0.0,
                                                        const ov::vector::dVector3& shift = {0.0, 0.0, 0.0});
};

/// The synthetic eyebrow model (syntheticEyebrowModelFile, read).
const FaceTrackerPack::EyebrowPCAShapeModel& syntheticEyebrowModel();

/// Per eyebrow, its rectangle's four corners (head frame) as computeEyebrowRectangle places them.
std::array<std::vector<ov::vector::dVector3>, 2> browRectangles(const std::vector<ov::vector::dVector3>& eye_corners);

/// The head points of the eyebrow curves of these parameters: per eyebrow `count` samples from
/// control point 0 to 2 (count 3: both ends and the middle), cast onto the rectangle planes.
std::array<std::vector<ov::vector::dVector3>, 2> browCurvePoints(const std::vector<ov::vector::dVector3>& eye_corners,
                                                                 const std::vector<double>& shape, unsigned count = 3);

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> drawnBrowImage(const BrowScene& scene);

/// A face search result of the scene: the drawn image as its frame, the eye corners 0 to 3 in
/// its face record (and, with lips, the lip landmarks of setLipLandmarks), the eyebrow landmarks
/// 300 to 302 and 400 to 402 at the pixels of the drawn control points, the head record of the
/// pose.
std::shared_ptr<ov::facesearch::FaceSearcherResult> browSearchResult(const BrowScene& scene);

/// A pipeline item of one camera with the drawn image, a timing and an engine state record
/// (head tracker state tracker_state), the head record of the pose, the face record of
/// browSearchResult and, when with_result is set, that result in its public data.
/// A pipeline item of one camera with the image as its frame (read-only, its frame number
/// given), a timing and an engine state record (head tracker state tracker_state), the head
/// record of the pose and a face record holding the landmarks of `face`.
std::shared_ptr<VideoPipePack::VideoData> faceTrackerItem(const std::shared_ptr<const ov::image::ImageBase>& image,
                                                          const ov::projgeom::Euclidean3D<double>& pose,
                                                          int tracker_state, const ov::eod::FaceOutputDataV2& face,
                                                          std::uint32_t frame_number = 0);

std::shared_ptr<VideoPipePack::VideoData> drawnBrowFrame(const BrowScene& scene, int tracker_state = 4,
                                                         bool with_result = false);

} // namespace posekit::test
