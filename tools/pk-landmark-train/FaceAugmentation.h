#pragma once
// Changed copies of a labelled face for the landmark trainer: what another camera, scene and
// head pose would show of the same person, with the labels carried along.
//
// - A re-rendering (faces labelled with every mesh vertex): the photo carried on the face mesh
//   (FaceRenderer) and drawn at a head pose drawn within ±yaw, ±pitch and ±roll of facing the
//   camera, at the photo's own face size (so that no detail is made up or lost to aliasing),
//   in front of a random texture or of the photo around the face, turning with it; the labels
//   are the vertices' projections.
// - An image change (every labelled image): a turn about the principal point, which the camera
//   sees as a roll of the head; a smaller image, low-pass filtered first, so that the face is
//   drawn between the smallest face width and its own (a farther face or a lower-resolution
//   camera, the focal length scaled with it); then brightness, contrast, gamma, a lighting
//   ramp across the image, blur and noise.
//
// Every image keeps the pinhole it was taken with (a part cut out keeps the focal length and
// moves the principal point), so that the pose fitted to the carried labels is the head's.
//
// Every draw comes from the caller's generator (std::mt19937, whose outputs the standard
// fixes), so a seed gives the same images with every library and thread count.
//
// Pixel places are continuous, pixel (i, j) covering [i, i + 1) × [j, j + 1), as the face
// mesh labels and the renderer have them.

#include "FaceRenderer.h"

#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace posekit::landmarktrain {

struct FaceAugmentationSettings
{
  /// Re-renderings by the face mesh: the largest turns from facing the camera, degrees.
  double max_render_yaw = 30.0;
  double max_render_pitch = 20.0;
  double max_render_roll = 20.0;
  /// Image changes: the largest turn about the image centre, degrees.
  double max_image_roll = 20.0;
  /// The smallest face width (14 cm at the head's depth) an image change makes, pixels; a
  /// face already smaller keeps its size.
  double min_face_pixels = 60.0;
  /// Brightness offset within ±max_brightness grey levels, contrast within [min_contrast,
  /// max_contrast], gamma within [1 / max_gamma, max_gamma] (log-uniform), a ramp across the
  /// image within ±max_lighting grey levels from side to side.
  double max_brightness = 25.0;
  double min_contrast = 0.7;
  double max_contrast = 1.25;
  double max_gamma = 1.5;
  double max_lighting = 30.0;
  /// Half of the changes blur by a Gaussian of a standard deviation within [0.3, max_blur]
  /// pixels; every change adds Gaussian noise of a standard deviation within [0, max_noise].
  double max_blur = 1.2;
  double max_noise = 5.0;
};

/// A pinhole camera: focal length and principal point in continuous pixel places.
struct Pinhole
{
  double focal = 1.0;
  ov::vector::dVector2 centre = ov::vector::dVector2(0.0, 0.0);
};

/// The pinhole of the pose fits for an image of the size: focal length the width, principal
/// point at the centre (landmarkdata::pinholeLens).
Pinhole pinholeOf(int width, int height);

/// The lens parameters of a pinhole for an image of the size.
ov::image::coords::LensParameters lensOf(const Pinhole& pinhole, int width, int height);

/// A gray image carrying its pinhole's lens, and the pixels of some landmarks.
struct LabelledFace
{
  std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> image;
  Pinhole pinhole;
  /// By landmark id of the caller's list; nullopt where the labels lack one.
  std::vector<std::optional<ov::vector::dVector2>> landmarks;
};

/// The face width of a head at depth z through a pinhole of the focal length.
double faceWidthPixels(double focal, double depth);

/// The part of a face's image within two face widths of its landmarks' mean, whole pixels:
/// what an image change needs to work on, the patches beside the face included.
LabelledFace aroundFace(const LabelledFace& face, double face_pixels);

/// The image changed as described above; `face_pixels` is the face width in it.
LabelledFace changedFace(const LabelledFace& face, double face_pixels, std::mt19937& rng,
                         const FaceAugmentationSettings& settings);

/// A labelled photo re-rendered as described above.
struct RenderedFace
{
  std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> image;
  Pinhole pinhole;
  /// Every mesh vertex's pixel.
  std::vector<ov::vector::dVector2> vertices;
  double face_pixels = 0.0;
};

/// Renders `renderer`'s face, whose mesh is `mesh`, with the face `face_pixels` wide (clamped
/// to 60 .. 260) into a 640 × 480 image.
RenderedFace renderedFace(const landmarkdata::FaceRenderer& renderer,
                          const landmarkdata::FaceMesh& mesh, double face_pixels,
                          std::mt19937& rng, const FaceAugmentationSettings& settings);

/// The gray of packed RGB as the trainers' photos have it (Qt's grey: (11 R + 16 G + 5 B) / 32).
ov::image::Image<ov::image::GRAY_8U> grayOf(const landmarkdata::RgbImage& image);

} // namespace posekit::landmarktrain
