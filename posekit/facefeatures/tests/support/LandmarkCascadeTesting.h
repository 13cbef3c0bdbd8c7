#pragma once
// Synthetic level-1 landmark cascades and the faces they fire on, for tests and benchmarks
// (no original model may be used). Free of GoogleTest.
//
// Each cascade has a window of 16 x 16 corners (15 x 15 pixels) standing for 0.03 head-model
// units (metres), anchored at its centre, so that a landmark patch has 533 pixels per metre.
// Two stages look at the central 9 x 9 pixels: a horizontal and a vertical three-cell
// feature of 3-pixel cells (sides minus twice the middle). Each cascade fires on one small
// mark drawn in the plane of the patch, centred on the landmark:
//
//   cascade                    mark (3-pixel cells, about 5.6 mm)
//   outer_eye_corner_cascade   a dark vertical bar, one cell wide and three high
//   inner_eye_corner_cascade   a dark horizontal bar, three cells wide and one high
//   mouth_corner_cascade       a bright vertical bar
//   nostril_cascade            a dark square of one cell
//   nosetip_cascade            a bright square of one cell
//
// on a background of grey 128. The marks are symmetric, so a mirrored patch sees the mark
// of the landmark it searches as an unmirrored one does; marks lie at most 8.5 mm from their
// centre, so those of the stand-in head model's nine level-1 landmarks never overlap.
//
// The test bundles of the level-1 library (posekit/facefeatures/CMakeLists.txt) carry these
// cascades as "resource_facesearchv2_level1_synthetic" in the folder
// PK_FACEFEATURES_TEST_BUNDLE_DIR; "..._partial" lacks the nose tip cascade and "..._corrupt"
// has a nose tip cascade cut short.

#include "posekit/image/Image.h"
#include "posekit/learning/tests/CascadeTesting.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector::test {

enum class LandmarkMark { OuterEyeCorner, InnerEyeCorner, MouthCorner, Nostril, NoseTip };

inline constexpr std::array<LandmarkMark, 5> kLandmarkMarks{
    LandmarkMark::OuterEyeCorner, LandmarkMark::InnerEyeCorner, LandmarkMark::MouthCorner,
    LandmarkMark::Nostril, LandmarkMark::NoseTip};

/// The bundle entry of a mark's cascade ("outer_eye_corner_cascade", ...).
const char* cascadeName(LandmarkMark mark);
/// The mark of a level-1 landmark id (0 to 7, 500); empty for any other id.
std::optional<LandmarkMark> markOfLandmark(std::int32_t id);
/// Whether the level-1 search looks for the landmark in a mirrored patch (ids 0, 1, 4, 6).
bool mirroredLandmark(std::int32_t id);

/// The landmark cascade of a mark and its file (model stream header, then the cascade).
ov::learning::test::CascadeLayout landmarkCascadeLayout(LandmarkMark mark);
QByteArray landmarkCascadeFile(LandmarkMark mark);

/// Writes the five cascade files into `folder` under their bundle entry names; with
/// `cut_nose_tip` the nose tip cascade ends inside its first stage. False when a file cannot
/// be written.
bool writeLandmarkCascades(const QString& folder, bool cut_nose_tip = false);

/// The grey value of a mark at (u, v), head-model units from its centre along the patch's
/// columns and rows; empty outside the mark.
std::optional<std::uint8_t> markValue(LandmarkMark mark, double u, double v);

inline constexpr std::uint8_t kBackground = 128;

/// One mark in the plane z = head_point.z of the head model, facing its z axis as the level-1
/// patches do.
struct PlacedMark
{
  LandmarkMark mark;
  ov::vector::dVector3 head_point;
  /// Drawn along the mirrored patch's axes (the same picture, as every mark is symmetric).
  bool mirrored = false;
};

/// A camera without distortion of focal length `focal` pixels whose principal point is the
/// middle of an image of `size`.
ov::image::coords::ImageTransformChain pinholeChain(double focal, const ov::vector::iVector2& size);

/// A grey image of the chain's camera that sees the marks under the head pose c_Rt_h (head
/// model to camera), each pixel the mean of `samples` x `samples` rays; it carries the chain.
ov::image::Image<ov::image::GRAY_8U>
renderMarks(const ov::image::coords::ImageTransformChain& chain, const ov::vector::iVector2& size,
            const ov::projgeom::dEuclidean3D& c_Rt_h, const std::vector<PlacedMark>& marks,
            int samples = 4);

/// renderMarks of the level-1 landmarks `ids` (0 to 7, 500) at their head points, each with
/// the mark of its cascade, mirrored where the level-1 search mirrors it: a drawn face on
/// which every landmark detector finds its landmark.
/// - requires: as many points as ids, every id a level-1 landmark (else std::invalid_argument).
ov::image::Image<ov::image::GRAY_8U>
renderLandmarks(const ov::image::coords::ImageTransformChain& chain,
                const ov::vector::iVector2& size, const ov::projgeom::dEuclidean3D& c_Rt_h,
                const std::vector<std::int32_t>& ids,
                const std::vector<ov::vector::dVector3>& head_points);

/// The pose of a head `distance` in front of a camera that looks along its +z axis with y
/// down, facing it (head +y up in the image, head -z towards the camera), rolled by `roll`
/// radians about the viewing axis.
ov::projgeom::dEuclidean3D facingPose(double distance, double roll = 0.0);

} // namespace ov_ks_fsv2::facialfeaturedetector::test
