/*
 * Makes varied grey training pictures of a face and carries its landmark pixels through the same
 * geometry. changedFace resamples, relights, blurs and adds noise in a float Plane, which imageOf
 * rounds to bytes once at the end; aroundFace cuts out a smaller part for it to work on.
 * renderedFace instead draws a mesh at a random pose and projects its vertices with that pose. The
 * random numbers come from the caller's generator, so the order of the draws is part of the
 * result, and each picture leaves with a matching pinhole and lens.
 */
#include "FaceAugmentation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace posekit::landmarktrain {

namespace {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::dVector3;

/// The head width the face sizes speak of, metres.
constexpr double kFaceWidth = 0.14;
constexpr double kDegree = std::numbers::pi / 180.0;
/// The re-renderings' picture: a VGA camera's, focal length its width.
constexpr int kRenderWidth = 640;
constexpr int kRenderHeight = 480;

/// Uniform in [0, 1) and in [-1, 1) from the engine's raw output, the same on every library.
double unit(std::mt19937& rng)
{
  // The divisor is 2^32, one more than the engine's largest output, so the result stays below 1.
  return rng() / 4294967296.0;
}

double symmetric(std::mt19937& rng)
{
  return 2.0 * unit(rng) - 1.0;
}

/// A standard normal draw (Box-Muller on two raw outputs).
double normal(std::mt19937& rng)
{
  // Taking the draw from 1 keeps u off 0, where the logarithm is infinite. Each call uses up
  // exactly two outputs, u before v.
  const double u = 1.0 - unit(rng); // (0, 1]
  const double v = unit(rng);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

/// A float plane of a picture.
struct Plane
{
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Plane(int w, int h) : width(w), height(h), values(static_cast<std::size_t>(w) * h, 0.0f) {}
  float& at(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
  float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

Plane planeOf(const Image<GRAY_8U>& image)
{
  Plane p(image.cols(), image.rows());
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = image.rowPointer(y);
    for (int x = 0; x < p.width; ++x)
      p.at(x, y) = row[x];
  }
  return p;
}

/// A separable Gaussian of standard deviation sigma (pixels), edges repeated.
void blur(Plane& p, double sigma)
{
  // At this sigma a neighbour's weight is exp(-200), so the blur would change nothing. The negated
  // test also returns for NaN.
  if (!(sigma > 0.05))
    return;
  // Three standard deviations to each side: sigma 1.2 gives radius 4 and 9 weights.
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float total = 0.0f;
  for (int i = -radius; i <= radius; ++i)
    total += kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  // Weights that sum to 1 leave a uniform area at its level.
  for (float& k : kernel)
    k /= total;
  std::vector<float> line;
  for (int pass = 0; pass < 2; ++pass) {
    const bool across = pass == 0;
    const int length = across ? p.width : p.height, lines = across ? p.height : p.width;
    line.resize(length);
    for (int l = 0; l < lines; ++l) {
      // The line is copied out first because the results go back into the same plane; otherwise
      // later pixels would read neighbours already blurred.
      for (int i = 0; i < length; ++i)
        line[i] = across ? p.at(i, l) : p.at(l, i);
      for (int i = 0; i < length; ++i) {
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k)
          sum += kernel[k + radius] * line[std::clamp(i + k, 0, length - 1)];
        (across ? p.at(i, l) : p.at(l, i)) = sum;
      }
    }
  }
}

/// Bilinear look-up at a continuous place, edges repeated.
float sample(const Plane& p, double x, double y)
{
  // Pixel centres lie at half-numbers: x = 2.5 gives fx = 2, pixel 2 alone, and x = 3.0 gives the
  // mean of pixels 2 and 3. The clamp makes places outside the picture take the edge pixel.
  const double fx = std::clamp(x - 0.5, 0.0, p.width - 1.0);
  const double fy = std::clamp(y - 0.5, 0.0, p.height - 1.0);
  const int x0 = std::min(static_cast<int>(fx), p.width - 1), y0 = std::min(static_cast<int>(fy), p.height - 1);
  const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
  const double ax = fx - x0, ay = fy - y0;
  const double top = p.at(x0, y0) * (1.0 - ax) + p.at(x1, y0) * ax;
  const double bottom = p.at(x0, y1) * (1.0 - ax) + p.at(x1, y1) * ax;
  return static_cast<float>(top * (1.0 - ay) + bottom * ay);
}

std::shared_ptr<const Image<GRAY_8U>> imageOf(const Plane& p, const Pinhole& pinhole)
{
  auto image = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(p.width, p.height));
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* row = image->rowPointer(y);
    // Contrast, brightness and noise can push a level outside the byte range, so it is clamped
    // before the narrowing cast.
    for (int x = 0; x < p.width; ++x)
      row[x] = static_cast<std::uint8_t>(std::lround(std::clamp(p.at(x, y), 0.0f, 255.0f)));
  }
  image->setLensParameters(lensOf(pinhole, p.width, p.height));
  return image;
}

} // namespace

Pinhole pinholeOf(int width, int height)
{
  // A 640 × 480 image gets focal length 640 and principal point (320, 240).
  return Pinhole{static_cast<double>(width), dVector2(width / 2.0, height / 2.0)};
}

ov::image::coords::LensParameters lensOf(const Pinhole& pinhole, int width, int height)
{
  // The library's pixel centres are whole numbers, the continuous places' half-numbers.
  return ov::image::coords::LensParameters(pinhole.focal, pinhole.focal, pinhole.centre.x() - 0.5,
                                           pinhole.centre.y() - 0.5, 0.0, 0.0, width, height);
}

double faceWidthPixels(double focal, double depth)
{
  // Focal length 640 and depth 0.5 m give 640 × 0.14 / 0.5 = 179.2 pixels.
  return focal * kFaceWidth / depth;
}

LabelledFace aroundFace(const LabelledFace& face, double face_pixels)
{
  const Image<GRAY_8U>& image = *face.image;
  dVector2 centre(0.0, 0.0);
  int n = 0;
  for (const auto& l : face.landmarks)
    if (l) {
      centre = centre + *l;
      ++n;
    }
  // With no landmark present the divisor is 1 and the centre stays at (0, 0), so there is no
  // division by zero.
  centre = centre * (1.0 / std::max(1, n));
  const double half = 2.0 * face_pixels;
  // The corner is held inside the image and the far edge at least one pixel beyond it, so the part
  // is never empty. A centre at x = 100 and a face of 60 pixels ask for -20 to 220, which becomes
  // 0 to 220 in a wide enough image.
  const int x0 = std::clamp(static_cast<int>(std::floor(centre.x() - half)), 0, image.cols() - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(centre.y() - half)), 0, image.rows() - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(centre.x() + half)), x0 + 1, image.cols());
  const int y1 = std::clamp(static_cast<int>(std::ceil(centre.y() + half)), y0 + 1, image.rows());
  LabelledFace out;
  // Moving the principal point by the cut corner keeps each pixel on its old viewing ray: 320 with
  // x0 = 200 becomes 120.
  out.pinhole = Pinhole{face.pinhole.focal, face.pinhole.centre - dVector2(x0, y0)};
  auto part = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(x1 - x0, y1 - y0));
  for (int y = y0; y < y1; ++y)
    std::copy(image.rowPointer(y) + x0, image.rowPointer(y) + x1, part->rowPointer(y - y0));
  part->setLensParameters(lensOf(out.pinhole, part->cols(), part->rows()));
  out.image = std::move(part);
  // Missing landmarks stay as empty entries, because the position in the list is the landmark's
  // id.
  for (const auto& l : face.landmarks)
    out.landmarks.push_back(l ? std::optional<dVector2>(*l - dVector2(x0, y0)) : std::nullopt);
  return out;
}

LabelledFace changedFace(const LabelledFace& face, double face_pixels, std::mt19937& rng,
                         const FaceAugmentationSettings& s)
{
  const Image<GRAY_8U>& image = *face.image;
  // Every draw first, in a fixed order.
  const double roll = symmetric(rng) * s.max_image_roll * kDegree;
  // Drawn even if the face is too small to shrink, as blur_sigma is even without a blur, so the
  // later draws do not depend on which changes apply.
  const double size_draw = unit(rng);
  const double brightness = symmetric(rng) * s.max_brightness;
  const double contrast = s.min_contrast + unit(rng) * (s.max_contrast - s.min_contrast);
  // Uniform in the logarithm, so draws of -1, 0 and 1 give 1/1.5, 1 and 1.5 at the default, and
  // darkening is as likely as lightening.
  const double gamma = std::exp(symmetric(rng) * std::log(s.max_gamma));
  const double lighting = symmetric(rng) * s.max_lighting;
  const double lighting_direction = unit(rng) * 2.0 * std::numbers::pi;
  const bool blurred = unit(rng) < 0.5;
  const double blur_sigma = 0.3 + unit(rng) * std::max(0.0, s.max_blur - 0.3);
  const double noise = unit(rng) * s.max_noise;

  double scale = 1.0;
  // The size is spread evenly in the logarithm: a 240-pixel face with minimum 60 and draw 0.5 gets
  // scale 0.5, so it becomes 120 pixels wide. Draw 0 keeps the size.
  if (face_pixels > s.min_face_pixels)
    scale = std::exp(size_draw * std::log(s.min_face_pixels / face_pixels));
  const int width = std::max(16, static_cast<int>(std::lround(image.cols() * scale)));
  const int height = std::max(16, static_cast<int>(std::lround(image.rows() * scale)));

  Plane source = planeOf(image);
  // Detail finer than the new pixel spacing would alias, so it is removed before resampling. Scale
  // 0.5 gives sigma 0.5 × sqrt(3) = 0.87 source pixels, and scales near 1 give next to none.
  if (scale < 1.0)
    blur(source, 0.5 * std::sqrt(1.0 / (scale * scale) - 1.0));
  // Turned and scaled about the principal point, which keeps its place relative to the image.
  const dVector2 from_centre = face.pinhole.centre;
  // Uses the rounded sizes rather than scale, so the point keeps its exact fraction of the new
  // width and height.
  const dVector2 to_centre(from_centre.x() * width / image.cols(), from_centre.y() * height / image.rows());
  const double c = std::cos(roll), sn = std::sin(roll);
  // to = to_centre + scale · R(roll) · (from - from_centre), and back.
  Plane out(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Works backwards from each new pixel to its source place, so no pixel is left unfilled. The
      // rotation here is the inverse of the one applied to the landmarks below and both must
      // change together: at a quarter turn a landmark offset of (1, 0) moves to (0, 1), and the
      // pixel at offset (0, 1) reads from (1, 0).
      const double dx = (x + 0.5 - to_centre.x()) / scale, dy = (y + 0.5 - to_centre.y()) / scale;
      out.at(x, y) = sample(source, from_centre.x() + c * dx + sn * dy, from_centre.y() - sn * dx + c * dy);
    }

  LabelledFace changed;
  changed.pinhole = Pinhole{face.pinhole.focal * scale, to_centre};
  for (const std::optional<dVector2>& l : face.landmarks) {
    if (!l) {
      changed.landmarks.emplace_back();
      continue;
    }
    const double dx = l->x() - from_centre.x(), dy = l->y() - from_centre.y();
    changed.landmarks.emplace_back(dVector2(to_centre.x() + scale * (c * dx - sn * dy),
                                            to_centre.y() + scale * (sn * dx + c * dy)));
  }

  // The lighting ramp runs across a face width from -lighting to +lighting about the centre,
  // held beyond one and a half.
  const double ramp_x = std::cos(lighting_direction), ramp_y = std::sin(lighting_direction);
  const double face_width = std::max(1.0, face_pixels * scale);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float& v = out.at(x, y);
      // The floor at 0 matters because a negative base with a fractional exponent gives NaN.
      double level = 255.0 * std::pow(std::max(0.0f, v) / 255.0, gamma);
      const double along = ((x + 0.5 - to_centre.x()) * ramp_x + (y + 0.5 - to_centre.y()) * ramp_y) / face_width;
      // Contrast turns about grey 128, which it leaves unchanged. Level 200 with contrast 0.7,
      // brightness 10, lighting 20 and along 0.5 gives 50.4 + 128 + 10 + 10 = 198.4.
      level = (level - 128.0) * contrast + 128.0 + brightness + lighting * std::clamp(along, -1.5, 1.5);
      v = static_cast<float>(level);
    }
  if (blurred)
    blur(out, blur_sigma);
  // Noise follows the blur, which would otherwise smooth it away. It takes two outputs per pixel,
  // so the generator's state afterwards depends on the picture's size.
  if (noise > 0.0)
    for (float& v : out.values)
      v += static_cast<float>(noise * normal(rng));
  changed.image = imageOf(out, changed.pinhole);
  return changed;
}

RenderedFace renderedFace(const landmarkdata::FaceRenderer& renderer,
                          const landmarkdata::FaceMesh& mesh, double face_pixels, std::mt19937& rng,
                          const FaceAugmentationSettings& s)
{
  landmarkdata::HeadPose pose;
  pose.yaw = symmetric(rng) * s.max_render_yaw;
  pose.pitch = symmetric(rng) * s.max_render_pitch;
  pose.roll = symmetric(rng) * s.max_render_roll;
  const double pixels = std::clamp(face_pixels, 60.0, 260.0);
  // The inverse of faceWidthPixels at the render's focal length: 128 pixels put the head at 0.7 m.
  const double depth = kRenderWidth * kFaceWidth / pixels;
  // Offsets in proportion to depth keep the shift on the picture within 51.2 pixels across and
  // 38.4 down at any face size.
  const double side_x = symmetric(rng) * 0.08 * depth, side_y = symmetric(rng) * 0.06 * depth;
  pose.position = dVector3(side_x, side_y, depth);
  const bool surround = unit(rng) < 0.5;
  const unsigned background_seed = rng();

  // The background goes in first, since the renderer draws into this same frame.
  landmarkdata::RgbImage frame = landmarkdata::texturedBackground(kRenderWidth, kRenderHeight, background_seed);
  renderer.render(pose, kRenderWidth,
                  surround ? landmarkdata::Surround::HairAndShoulders : landmarkdata::Surround::FaceOnly,
                  frame);
  RenderedFace rendered;
  // The picture of a pinhole of focal length the width, principal point at the centre.
  rendered.pinhole = pinholeOf(kRenderWidth, kRenderHeight);
  auto gray = std::make_shared<Image<GRAY_8U>>(grayOf(frame));
  gray->setLensParameters(lensOf(rendered.pinhole, kRenderWidth, kRenderHeight));
  rendered.image = std::move(gray);
  rendered.face_pixels = pixels;
  rendered.vertices.reserve(mesh.vertices.size());
  // Pose, focal length and size must equal those of the render call, or the labels would miss the
  // drawn face. The order is the mesh's, so a vertex index stays valid.
  for (const dVector3& v : mesh.vertices)
    rendered.vertices.push_back(
        landmarkdata::FaceRenderer::project(pose, kRenderWidth, kRenderWidth, kRenderHeight, v));
  return rendered;
}

Image<GRAY_8U> grayOf(const landmarkdata::RgbImage& image)
{
  Image<GRAY_8U> gray(ov::vector::iVector2(image.width, image.height));
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = gray.rowPointer(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* rgb = image.at(x, y);
      // The factors sum to 32, so white stays 255; (100, 200, 50) gives 4550 / 32 = 142.
      row[x] = static_cast<std::uint8_t>((rgb[0] * 11 + rgb[1] * 16 + rgb[2] * 5) / 32);
    }
  }
  return gray;
}

} // namespace posekit::landmarktrain
