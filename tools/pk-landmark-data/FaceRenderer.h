#pragma once
// A face photo re-rendered at a known head pose: the photo's face-mesh labels give every
// vertex of the canonical face mesh a place in the photo, the mesh's triangles carry the
// photo's pixels onto the mesh, and the mesh is drawn at the pose through a pinhole camera
// with a depth buffer and perspective-correct bilinear texture look-ups.
//
// The camera is the C interface's: the principal point at the image centre, negative focal
// lengths (x to the image's left, y up, z into the scene), so that a head at the identity
// rotation faces the camera, as the tracker's head pose record has it. The head frame is the
// face mesh's: x to the face's right, y up, the face looking towards -z, metres. Rotations
// are Rx(pitch) · Ry(yaw) · Rz(roll), the order the tracker's angles are read in.
//
// Reentrant: a renderer holds only what it was made with.

#include "LandmarkAnnotations.h"

#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QImage;

namespace posekit::landmarkdata {

using ov::vector::dVector2;
using ov::vector::dVector3;

/// Packed 8-bit RGB rows, top row first.
struct RgbImage
{
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3, 0) {}
  std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t* at(int x, int y) const
  {
    return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

struct FaceMesh
{
  /// Head-frame vertices, metres.
  std::vector<dVector3> vertices;
  std::vector<std::array<int, 3>> triangles;
};

/// The head's pose in the camera: angles in degrees, the head frame's origin in metres.
struct HeadPose
{
  double yaw = 0.0;
  double pitch = 0.0;
  double roll = 0.0;
  dVector3 position{0.0, 0.0, 0.6};
};

/// Rx(pitch) · Ry(yaw) · Rz(roll) as rows.
std::array<std::array<double, 3>, 3> rotation(const HeadPose& pose);

/// What lies around the face in the picture.
enum class Surround
{
  /// The face mesh alone.
  FaceOnly,
  /// Also a plane behind the face carrying the photo around it (hair, neck, shoulders),
  /// turning with the head.
  HairAndShoulders,
};

class FaceRenderer
{
public:
  /// - requires: as many texture points as mesh vertices, a non-empty photo.
  FaceRenderer(FaceMesh mesh, RgbImage photo, std::vector<dVector2> texture);

  /// Draws the face over `frame` (the background, kept where no surface lies) through a camera
  /// of focal length `focal` pixels.
  void render(const HeadPose& pose, double focal, Surround surround, RgbImage& frame) const;

  /// The pixel of a head-frame point at the pose.
  static dVector2 project(const HeadPose& pose, double focal, int width, int height, const dVector3& h);

private:
  FaceMesh _mesh;
  RgbImage _photo;
  std::vector<dVector2> _texture;
  /// Photo pixel = _affine · (x, y, 1) of a head-frame point near the face's plane.
  std::array<double, 6> _affine{};
};

/// A plain background of one grey, or a smooth random texture of the seed.
RgbImage plainBackground(int width, int height, std::uint8_t grey);
RgbImage texturedBackground(int width, int height, unsigned seed);

/// The picture reduced `factor` times in each direction, each pixel the mean of its block.
/// - requires: factor >= 1 dividing both sides.
RgbImage reduced(const RgbImage& image, int factor);

/// The vertices of the canonical face mesh, with the iris points left out.
inline constexpr int kFaceMeshVertices = 468;

/// The canonical face mesh's mean shape (data/meshes/faceshapemodel.txt) in the head frame.
/// - throws SourceError when the file cannot be read or is not a mesh of kFaceMeshVertices.
FaceMesh readFaceMesh(const std::string& path);

/// The photo's pixels as packed RGB.
RgbImage toRgbImage(const QImage& image);

/// The texture places of a labelled face: every mesh vertex's pixel in the photo.
/// - throws SourceError when the file does not list every vertex or the face is unlabelled.
std::vector<dVector2> meshTexture(const AnnotationFile& labels, const AnnotatedImage& face);

} // namespace posekit::landmarkdata
