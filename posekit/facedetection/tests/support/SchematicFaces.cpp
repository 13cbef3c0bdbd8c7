/*
 * Draws a simple face into test frames and builds the cascade that detects it, so search tests
 * know where a face must be found. schematicFaceImage maps each frame pixel back into a face's
 * window and takes its value from schematicFaceValue, or from the background when no face covers
 * it. The cascade's rectangles use the same window coordinates, so the drawing and the features
 * must be changed together.
 */
#include "posekit/facedetection/tests/support/SchematicFaces.h"

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/SearchGrid.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"

#include <cmath>

namespace ov::facedetection::test {

using namespace ov::learning::test;

namespace {

constexpr std::uint8_t kSkin = 180;
constexpr std::uint8_t kEye = 30;
constexpr std::uint8_t kMouth = 50;

PerceptronMember above(float threshold)
{
  return {threshold, 1, 1.0f, -1.0f, 1.0f};
}
// Parity −1 turns the comparison round: with a threshold of −0.1, a value of −0.256 is accepted
// because 0.256 > 0.1.
PerceptronMember below(float threshold)
{
  return {threshold, -1, 1.0f, -1.0f, 1.0f};
}

StageLayout stage(std::vector<FeatureLayout> features, std::vector<PerceptronMember> members)
{
  StageLayout s;
  s.threshold = 1.0f; // every member must accept
  s.features = std::move(features);
  s.perceptrons = std::move(members);
  return s;
}

} // namespace

CascadeLayout schematicFaceCascade()
{
  // On the drawn face (window deviation about 49) the features are worth, normalised by the
  // deviation times the window area: eye band 0.256 below the cheeks and the forehead, eyes
  // 0.256 below the bridge (three cells), mouth 0.277 below its neighbours, one eye 0.128
  // below the bridge.
  CascadeLayout c;
  // The eye rows hold 48 dark pixels, each 150 below the skin: 48 × 150 / (49 × 576) ≈ 0.255, well
  // past the threshold of 0.1.
  c.stages = {
      stage({rectangleLayout(1, 3, 7, 18, 4), rectangleLayout(1, 3, 3, 18, 4)},
            {above(0.1f), below(-0.1f)}),
      stage({rectangleLayout(2, 3, 7, 6, 4), rectangleLayout(4, 7, 13, 10, 3)},
            {below(-0.1f), above(0.1f)}),
      stage({rectangleLayout(0, 3, 7, 6, 4), rectangleLayout(0, 9, 7, 6, 4)},
            {below(-0.05f), above(0.05f)}),
  };
  c.columns = kFaceWindow;
  c.rows = kFaceWindow;
  c.object_size = {kSchematicFaceSize, kSchematicFaceSize};
  c.anchor = {0.5, 0.5};
  return c;
}

Level0ModelLayout schematicFaceLevel0Model()
{
  Level0ModelLayout model;
  model.roll_step_deg = 15.0;
  model.depth_ratio = 1.25;
  model.cascade = schematicFaceCascade();
  return model;
}

QByteArray schematicFaceModelFile()
{
  return level0ModelStream(schematicFaceLevel0Model());
}

std::vector<double> schematicFaceDepths(int cols, int rows, double focal)
{
  // The depths come from the search grid's own computation, so expected positions follow it when
  // it changes.
  const auto image = drawnImage(cols, rows, flatBackground, focal);
  return ov_ks_fsv2::facedetector::computeCZs(*image, {}, {},
                                              schematicFaceLevel0Model().depth_ratio,
                                              ov::facesearch::kDefaultSearchFarEnd);
}

std::uint8_t schematicFaceValue(double u, double v)
{
  if (v >= 7 && v < 11 && ((u >= 3 && u < 9) || (u >= 15 && u < 21)))
    return kEye;
  if (v >= 16 && v < 19 && u >= 7 && u < 17)
    return kMouth;
  return kSkin;
}

// Pinhole projection; the depth must not be 0. A centre at x = 0.03, z = 0.75 with focal length
// 500 in 640 columns lands at 20 + 319.5 = 339.5.
ov::vector::dVector2 faceCentrePixel(const SchematicFace& face, int cols, int rows, double focal)
{
  return ov::vector::dVector2(focal * face.centre.x() / face.centre.z() + (cols - 1) / 2.0,
                              focal * face.centre.y() / face.centre.z() + (rows - 1) / 2.0);
}

// At focal length 500, a depth of 3.125 m gives 0.15 × 500 / 3.125 = 24 pixels, the window's own
// size.
double faceWidthPixels(const SchematicFace& face, double focal)
{
  return kSchematicFaceSize * focal / face.centre.z();
}

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
schematicFaceImage(int cols, int rows, const std::vector<SchematicFace>& faces,
                   const std::function<std::uint8_t(int, int)>& background, double focal)
{
  return drawnImage(
      cols, rows,
      [&](int x, int y) -> std::uint8_t {
        // The first face in the list that covers the pixel wins, so overlaps follow list order and
        // not depth.
        for (const SchematicFace& face : faces) {
          const ov::vector::dVector2 c = faceCentrePixel(face, cols, rows, focal);
          const double scale = kFaceWindow / faceWidthPixels(face, focal);
          // The face turned by its roll: pixel offset p shows window offset R(-roll) p.
          const double dx = x - c.x();
          const double dy = y - c.y();
          const double cr = std::cos(face.roll);
          const double sr = std::sin(face.roll);
          // Without roll and at 24 pixels' width the scale is 1: an offset of −12 gives u = 0,
          // still inside, and +12 gives u = 24, outside.
          const double u = kFaceWindow / 2.0 + scale * (cr * dx + sr * dy);
          const double v = kFaceWindow / 2.0 + scale * (-sr * dx + cr * dy);
          if (u >= 0 && u < kFaceWindow && v >= 0 && v < kFaceWindow)
            return schematicFaceValue(u, v);
        }
        return background(x, y);
      },
      focal);
}

std::uint8_t flatBackground(int, int)
{
  return 100;
}

std::uint8_t noiseBackground(int x, int y)
{
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The unsigned products above wrap in a defined way, so the texture repeats exactly from run to
  // run, with values from 60 to 179.
  return static_cast<std::uint8_t>(60 + h % 120);
}

std::uint8_t stripesBackground(int x, int y)
{
  // The amplitudes add up to 115, so the value stays within 5 and 235; the clamp matters only if
  // they are raised.
  const double v = 120 + 40 * std::sin(0.11 * x + 0.05 * y) + 30 * std::sin(0.031 * x * y / 40.0) +
                   25 * std::cos(0.23 * y) + 20 * std::sin(0.7 * x);
  return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
}

} // namespace ov::facedetection::test
