#pragma once
// Test support of the eye closure code: drawn face frames as the head tracker leaves them
// for the eye closure processor. A 640 x 480 GRAY_8U camera image whose chain has lens
// parameters (focal length 600, centre (319.5, 239.5)) and an identity camera pose, a head
// at a known pose with the eye-corner landmarks 0 to 3 (and the eyelid landmarks 601 to 702
// where wanted) in its face record, the engine and head tracker state records, and both eyes
// drawn open, half open or closed between their projected corners.

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <memory>
#include <vector>

namespace VideoPipePack {
class VideoData;
}

namespace posekit::test {

struct FaceScene
{
  /// How far each eye is open: 1 open, 0.5 half open, 0 closed.
  std::array<double, 2> openness{1.0, 1.0};
  /// The head tracker state record's state; -1 for a frame without that record.
  int trackerState = 4;
  /// Whether the frame has an engine state record at all.
  bool engineState = true;
  /// Whether the face record holds the eye corners 0 to 3, and the lid landmarks.
  bool cornerLandmarks = true;
  bool lidLandmarks = false;
  /// Whether the frame has a head record.
  bool head = true;
  /// The head's position in camera coordinates (metres); identity rotation.
  ov::vector::dVector3 headPosition{0.0, 0.0, 0.5};
  /// Brightness of the skin and a constant added to the whole picture.
  int skin = 150;
};

/// The eye corners 0 to 3 in head coordinates (metres): eye 0 at negative x, 30 mm wide; each eye's
/// first corner at the smaller x.
const std::vector<ov::vector::dVector3>& eyeCornerPoints();
/// The eyelid landmarks 601, 602, 701, 702 the face record holds with lidLandmarks set.
const std::vector<ov::vector::dVector3>& eyelidPoints();

/// The camera image of the scene (with its chain).
std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> drawnFaceImage(const FaceScene& scene);
/// A pipeline item of one camera with the drawn image and the scene's records.
std::shared_ptr<VideoPipePack::VideoData> drawnFaceFrame(const FaceScene& scene);

/// An eye drawn directly into a 64 x 40 eye image, corners on (14.08, 22) and (49.92, 22).
ov::image::Image<ov::image::GRAY_8U> drawnEyeImage(double openness, int skin = 150);

} // namespace posekit::test
