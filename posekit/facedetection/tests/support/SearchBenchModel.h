#pragma once
// The level-0 model of the face detector's search benchmark: a cascade of the
// size of a trained one (9 stages of 3, 4, 5, 7, 10, 15, 20, 30 and 50 random
// rectangle features on a 24 × 24 window) whose stages each pass about half of
// the windows of a textured background and every window of the schematic face
// at the window's scale.

#include "posekit/facedetection/tests/support/Level0ModelStreams.h"

#include <QtCore/QByteArray>

#include <cstdint>

namespace ov::facedetection::test {

/// The bundle list that chooses the bench bundle, and that bundle's model stream.
inline constexpr const char* kSearchBenchBundleList = "facesearchv2_level0=bench";
QByteArray searchBenchModelFile();

/// The textured background the stages were calibrated on: stripes of several frequencies
/// mixed with fine noise.
std::uint8_t benchBackground(int x, int y);

/// The model: a roll step of 15°, a depth ratio of 1.25, object size, anchor and orientation as
/// the schematic face model's. Each member's threshold is the median of its feature over 301
/// windows of a 640 × 480 benchBackground frame, its parity the side on which the schematic
/// face's window lies; each stage's threshold the median of its sums over those windows.
Level0ModelLayout searchBenchLevel0Model();

} // namespace ov::facedetection::test
