// The version-2 face searcher at level 0 over the real detector: drawn
// schematic faces under a pinhole chain, found by the detector's test cascade.

#include "posekit/facesearchv2/FaceSearcherV2.h"

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace face_searcher_v2_end_to_end_test {

using namespace ov::facedetection::test;
using ov::facesearch::FaceSearcherResults;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector3;

constexpr int kCols = 320;
constexpr int kRows = 240;
constexpr double kFocal = 500.0;

ov::facesearch::VideoFramePtr frameAt(double seconds, const SchematicFace& face)
{
  const auto number = static_cast<std::uint32_t>(std::lround(seconds * 10));
  return videoFrame(number, PreciseTimeValue(seconds),
                    schematicFaceImage(kCols, kRows, {face}, noiseBackground, kFocal));
}

// How far the result's head lies from the drawn face's centre, in pixels.
double pixelDistance(const ov::facesearch::FaceSearcherResult& result, const SchematicFace& face)
{
  const std::vector<double> t = result.headOutputData->pos();
  const auto c = faceCentrePixel(face, kCols, kRows, kFocal);
  return std::hypot(kFocal * t[0] / t[2] + (kCols - 1) / 2.0 - c[0],
                    kFocal * t[1] / t[2] + (kRows - 1) / 2.0 - c[1]);
}

TEST(FaceSearcherV2EndToEnd, ALevelZeroTrackFindsTheDrawnFaceAndKeepsItsFaceCount)
{
  DetectorTestBundleFolder folder;
  ov::facesearchv2::FaceSearcherV2 searcher{String(kSchematicFaceBundleList)};
  ov::facesearch::FaceSearcherConstraints upright;
  upright.c_roll_deg = ov::facesearch::dRange(0.0, 0.0);
  searcher.setConstraints(upright);

  const double depth = schematicFaceDepths(kCols, kRows, kFocal).at(8);
  std::set<std::int32_t> face_counts;
  int frames_with_one_face = 0;
  for (int i = 0; i < 6; ++i) {
    // The face drifts a little to the right from frame to frame.
    const SchematicFace face{dVector3(-0.1 + 0.005 * i, 0.0, depth), 0.0};
    FaceSearcherResults results;
    searcher.track(0, frameAt(1.0 + 0.1 * i, face), results);
    if (results.empty())
      continue;
    ASSERT_EQ(results.size(), 1u) << "frame " << i;
    ++frames_with_one_face;
    EXPECT_EQ(results[0]->searchLevel(), 0);
    EXPECT_LT(pixelDistance(*results[0], face), faceWidthPixels(face, kFocal) / 4) << i;
    face_counts.insert(results[0]->faceOutputData->faceId());
  }
  // The first frame cannot give a face (two frames are used); every later one does.
  EXPECT_EQ(frames_with_one_face, 5);
  EXPECT_EQ(face_counts.size(), 1u);
}

} // namespace face_searcher_v2_end_to_end_test
