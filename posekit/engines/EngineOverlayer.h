#pragma once
// ov::engine::EngineOverlayer: the drawing routines of the engine overlay processor and
// its per-face outline models. For one camera image and one frame's output records it
// draws, in lens-image coordinates of the image:
// - layer 2: the head tracker's state as a text at the top right ("HT: Track" green,
//   "HT: Search" yellow, "HT: Init", "HT: BControl", "HT: Invalid" red; all yellow while
//   two or more faces are kept);
// - per tracked face i (colours by i modulo 6): layer 5 its coordinate frame, layer 3
//   the face mask (lips, eyebrows, the jaw lowered with the mouth, eye curves and the
//   lines between eyes and outline) from a head mesh fitted to its eye and mouth corners,
//   layer 6 its landmarks as small filled blue squares.
// 3D points are head coordinates, taken to world coordinates by the face's head pose and
// projected through the image's chain; a chain without a lens gets the text only.
//
// Face models: one per face id, most recently seen first, at most 8; a ninth face takes
// over the model of the face seen least recently. A model's mesh is fitted when the six
// fitting landmarks change; a failed fit is logged and leaves the face without a mask
// until they change again.
//
// Threading: bound to the overlay processor's pipe thread.

#include "posekit/numerics/Vector.h"

#include <QRgb>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace FaceMeshPack {
class HeadMesh;
}

namespace ov::eod {
class EngineOutputData;
class FaceOutputDataV2;
class FaceSetOutputData;
} // namespace ov::eod

namespace ov::image {
class ImageBase;
}

namespace ov::projgeom {
template <class T>
class Euclidean3D;
}

namespace videoLib {
class OverlayData;
}

namespace ov::engine {

/// The head mesh vertices that the face mask draws, by their roles.
struct FaceMaskMeshPoints
{
  /// From one temple round the chin to the other.
  std::array<int, 8> jaw;
  /// From the first temple to its outer eye corner; across the bridge at the inner eye
  /// corners' height; from the second temple to its outer eye corner.
  std::vector<int> bridge1;
  std::vector<int> bridge2;
  std::vector<int> bridge3;
  /// Stand-ins for the lid landmarks 601, 602, 701 and 702.
  std::array<int, 4> lidSubstitutes;

  /// The vertices of the library's generic head mesh (data/meshes/README.md).
  static const FaceMaskMeshPoints& genericHeadMesh();
};

class EngineOverlayer
{
public:
  using dVector3 = ov::vector::dVector3;
  using Points = std::vector<dVector3>;
  using Pose = ov::projgeom::Euclidean3D<double>;

  static constexpr double kAxisLength = 0.075;
  /// Eyelid heights are spread by this factor, or by kSubstituteLidFactor when mesh points
  /// stand in for missing lid landmarks.
  static constexpr double kLidFactor = 1.8;
  static constexpr double kSubstituteLidFactor = 6.0;
  /// Parabolas through points whose determinant is not larger are flat zero.
  static constexpr double kSingularDeterminant = 1.1920929e-7;
  static constexpr int kEyeCurvePoints = 21;

  /// The contours drawn through the face's landmarks: the outer then the inner lip,
  /// each half from mouth corner 4 to corner 4; each eye closed through its lids.
  static constexpr std::array<std::int32_t, 18> kLipContour{4, 100, 101, 102, 5, 103, 104, 105, 4,
                                                            4, 201, 202, 203, 5, 205, 206, 207, 4};
  static constexpr std::array<std::int32_t, 5> kFirstEyeContour{0, 601, 1, 602, 0};
  static constexpr std::array<std::int32_t, 5> kSecondEyeContour{3, 701, 2, 702, 3};

  /// Axis colours (x, y, z) and mask colour of face i are these at i modulo 6.
  static const std::array<QRgb, 6> kAxisX;
  static const std::array<QRgb, 6> kAxisY;
  static const std::array<QRgb, 6> kAxisZ;
  static const std::array<QRgb, 6> kMaskColour;

  /// The colours that face i is drawn in: its coordinate frame's axes and its mask.
  struct FaceColours
  {
    QRgb axisX;
    QRgb axisY;
    QRgb axisZ;
    QRgb mask;
    bool operator==(const FaceColours&) const = default;
  };
  static FaceColours faceColours(std::size_t index) noexcept;

  /// The outline model of one face.
  struct HODModel
  {
    std::int32_t faceId = -1;
    bool dirty = true;
    std::shared_ptr<FaceMeshPack::HeadMesh> mesh;
    /// The fitting landmarks 0 to 5 last used.
    Points points;

    /// Stores the face's fitting landmarks when all six are there and differ from the
    /// stored ones; fits a new mesh to stored points that changed. A failed fit is logged
    /// and leaves no mesh.
    void updateReferencePoints(const ov::eod::FaceOutputDataV2* face);
  };

  EngineOverlayer();
  ~EngineOverlayer();

  /// Draws one camera's overlays of the frame into its layers 2, 5, 3 and 6. Regroups the
  /// frame's face records into face sets first.
  void draw(const ov::image::ImageBase& image, ov::eod::EngineOutputData& frame, videoLib::OverlayData& layer2,
            videoLib::OverlayData& layer5, videoLib::OverlayData& layer3, videoLib::OverlayData& layer6);

  /// The 21 points of an eye contour of the five landmark ids (e4 = e0), or false when
  /// the corners are missing, or a lid landmark and its stand-in.
  bool eyeCurve(const ov::eod::FaceOutputDataV2& face, const std::array<std::int32_t, 5>& ids,
                FaceMeshPack::HeadMesh& mesh, Points& curve) const;
  /// Lowers the jaw points with the mouth when the outer lower lip (lip contour point 6)
  /// comes within 0.02 of the chin point 3.
  static void lowerJaw(const dVector3& lower_lip, Points& jaw);
  /// y = a x^2 + b x + c through the three points; (0, 0, 0) when singular.
  static std::array<double, 3> parabola(const dVector3& p0, const dVector3& p1, const dVector3& p2);

  bool showLips = true;
  bool showEyebrows = true;
  bool showFaceOutline = true;
  bool showCoordinateFrame = true;

  const std::list<HODModel>& faceModels() const noexcept { return _faceModels; }
  static constexpr int kMaxFaceModels = 8;

private:
  HODModel& faceModel(std::int32_t face_id);
  void drawFace(std::size_t index, const ov::eod::FaceSetOutputData& face_set, const ov::image::ImageBase& image,
                videoLib::OverlayData& layer5, videoLib::OverlayData& layer3, videoLib::OverlayData& layer6);
  void drawMask(const HODModel& model, const ov::eod::FaceOutputDataV2& face, const Pose& pose,
                const ov::image::ImageBase& image, QRgb colour, videoLib::OverlayData& layer3);

  // Kept from face to face so that drawing allocates little.
  Points _lipPoints;
  Points _jawPoints;
  Points _eyeCurve1;
  Points _eyeCurve2;
  Points _browPoints300;
  Points _browPoints400;
  std::array<Points, 3> _bridgeLines;
  std::list<HODModel> _faceModels;
  const FaceMaskMeshPoints& _meshPoints;
};

} // namespace ov::engine
