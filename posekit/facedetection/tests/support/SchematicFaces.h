#pragma once
// A schematic face and the level-0 cascade that finds it, for the face
// detector's search tests: a bright square with two dark eyes and a dark
// mouth, drawn into frames at known camera positions and rolls, and a cascade
// of three stages of rectangle features on a 24 × 24 window that accepts it at
// the window's scale and rejects flat and textured backgrounds.
//
// Window layout (window pixels, columns u, rows v): skin 180 everywhere but
// the eyes u in [3, 9) and [15, 21), v in [7, 11), value 30, and the mouth
// u in [7, 17), v in [16, 19), value 50.

#include "posekit/facedetection/tests/support/Level0ModelStreams.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ov::facedetection::test {

/// The cascade window's columns and rows.
inline constexpr int kFaceWindow = 24;
/// The width and height (metres) of the face the window covers.
inline constexpr double kSchematicFaceSize = 0.15;

/// The cascade: stage 1 the eye band darker than the cheeks and the forehead, stage 2 the eyes
/// darker than the bridge between them and the mouth darker than above and below it, stage 3
/// each eye darker than the bridge; each member's threshold about 40 % of its value on the
/// drawn face, each stage needing all its members.
ov::learning::test::CascadeLayout schematicFaceCascade();

/// The model of the test bundle "face": a roll step of 15°, a depth ratio of 1.25 and the
/// schematic face cascade with object size kSchematicFaceSize, anchor (0.5, 0.5) and no
/// reference rotation.
Level0ModelLayout schematicFaceLevel0Model();

/// The bundle list that chooses the test bundle "face", and that bundle's model stream.
inline constexpr const char* kSchematicFaceBundleList = "facesearchv2_level0=face";
QByteArray schematicFaceModelFile();

/// The depths of a full-frame search of a cols × rows frame of focal length `focal` under the
/// face bundle's model, without constraints or hints: where drawn faces are found at the
/// window's scale.
std::vector<double> schematicFaceDepths(int cols, int rows, double focal = 500.0);

/// The value of the schematic face at window position (u, v), both in [0, 24).
std::uint8_t schematicFaceValue(double u, double v);

/// A face to draw: its centre in camera coordinates (metres) and its roll (radians) about the
/// optical axis, a positive roll turning it as the level-0 poses' roll does.
struct SchematicFace
{
  ov::vector::dVector3 centre;
  double roll = 0.0;
};

/// The pixel of the centre of `face` in a cols × rows frame of focal length `focal`, and its
/// width in pixels.
ov::vector::dVector2 faceCentrePixel(const SchematicFace& face, int cols, int rows,
                                     double focal = 500.0);
double faceWidthPixels(const SchematicFace& face, double focal = 500.0);

/// A cols × rows frame (pinhole chain of drawnImage) showing `faces` on `background`.
std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
schematicFaceImage(int cols, int rows, const std::vector<SchematicFace>& faces,
                   const std::function<std::uint8_t(int, int)>& background, double focal = 500.0);

/// Backgrounds: a flat grey, a fine noise texture and stripes of several frequencies.
std::uint8_t flatBackground(int x, int y);
std::uint8_t noiseBackground(int x, int y);
std::uint8_t stripesBackground(int x, int y);

} // namespace ov::facedetection::test
