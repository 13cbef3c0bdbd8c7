// Whether both eyes of a landmark fit rest on found corners: the landmarks of one side of a
// strongly turned face, fitted as a frontal face, leave one eye without any.
#include "posekit/facefeatures/FitSupport.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/detail/LSQPoseShape.h"

#include "LandmarkScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fit_support_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using namespace posekit::test;
using ov::vector::dVector2;
using ov::vector::dVector3;

const std::vector<double> kNeutral(5, 0.0);
constexpr double kMaxDistance = 0.015;

/// A frontal head 0.6 m in front of the camera, as the fit placed it.
ov::projgeom::Euclidean3D<double> frontalFit()
{
  return headPose(0.0, 0.0, 0.0, dVector3(0.0, 0.0, 0.6));
}

/// Pixels per normalised face unit of the fit.
double pixelsPerUnit()
{
  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  ov::projgeom::Similarity2D T;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(X, frontalFit(), sceneCamera(), T);
  return 1.0 / T.scale();
}

std::optional<UnsupportedEye> judge(const std::vector<LandmarkDetection>& detections)
{
  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  return unsupportedEye(nearestCandidateDistances(X, frontalFit(), sceneCamera(), detections), detections,
                        kMaxDistance);
}

/// What the cascades found on a face turned 60 degrees, against the frontal fit they gave:
/// the near eye's corners, the nose and the near mouth corner where the fit has them, the
/// far eye's corners nothing (the fit puts them on the hidden cheek) and the far mouth
/// corner on the cheek, well off the fit.
std::vector<LandmarkDetection> turnedFaceOnAFrontalFit()
{
  std::vector<LandmarkDetection> d = exactDetections(kNeutral, frontalFit(), sceneCamera());
  d[2].candidates.clear();
  d[3].candidates.clear();
  d[5].candidates.front().position += dVector2(-0.06, -0.04) * pixelsPerUnit();
  return d;
}

TEST(FitSupport, DistancesAreNormalisedAndInfiniteWithoutCandidates)
{
  std::vector<LandmarkDetection> d = exactDetections(kNeutral, frontalFit(), sceneCamera());
  d[1].candidates.front().position += dVector2(0.01 * pixelsPerUnit(), 0.0);
  d[4].candidates.clear();
  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  const std::vector<double> distances = nearestCandidateDistances(X, frontalFit(), sceneCamera(), d);
  ASSERT_EQ(distances.size(), d.size());
  EXPECT_NEAR(distances[0], 0.0, 1e-9);
  EXPECT_NEAR(distances[1], 0.01, 1e-6);
  EXPECT_EQ(distances[4], std::numeric_limits<double>::infinity());
}

TEST(FitSupport, ATurnedFacesLandmarksPassTheFitsOutlierCountsButLeaveAnEyeUnsupported)
{
  const std::vector<LandmarkDetection> d = turnedFaceOnAFrontalFit();
  // The fit's own check lets two eye corners and a mouth corner go missing.
  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  const LSQPoseShapeOptimiser::Settings settings;
  EXPECT_TRUE(detail::isValid(detail::countOutliers(X, frontalFit(), sceneCamera(), d, settings), settings));

  const std::optional<UnsupportedEye> eye = judge(d);
  ASSERT_TRUE(eye);
  EXPECT_EQ(eye->corners[0], 2);
  EXPECT_EQ(eye->corners[1], 3);
  EXPECT_EQ(eye->nearest, std::numeric_limits<double>::infinity());
}

TEST(FitSupport, EachEyeNeedsOneCornerFoundNearTheFit)
{
  const double unit = pixelsPerUnit();
  struct Case
  {
    const char* what;
    std::vector<int> cleared;
    /// Detection index moved, and by how many normalised units along x.
    int moved;
    double by;
    std::optional<std::int32_t> unsupported_first_corner;
    double nearest;
  };
  const Case cases[] = {
      {"a frontal face: every landmark found on the fit", {}, 0, 0.0, std::nullopt, 0.0},
      {"one corner of each eye missed", {0, 3}, 0, 0.0, std::nullopt, 0.0},
      {"the mouth and nose missed, both eyes found", {4, 5, 6, 7, 8}, 0, 0.0, std::nullopt, 0.0},
      {"the right eye missed", {0, 1}, 0, 0.0, 0, std::numeric_limits<double>::infinity()},
      {"one left corner missed, the other found off the fit", {2}, 3, 0.03, 2, 0.03},
      {"one left corner missed, the other within the distance", {2}, 3, 0.01, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LandmarkDetection> d = exactDetections(kNeutral, frontalFit(), sceneCamera());
    for (int i : c.cleared)
      d[i].candidates.clear();
    d[c.moved].candidates.front().position += dVector2(c.by * unit, 0.0);
    const std::optional<UnsupportedEye> eye = judge(d);
    ASSERT_EQ(eye.has_value(), c.unsupported_first_corner.has_value());
    if (eye) {
      EXPECT_EQ(eye->corners[0], *c.unsupported_first_corner);
      if (std::isinf(c.nearest))
        EXPECT_EQ(eye->nearest, c.nearest);
      else
        EXPECT_NEAR(eye->nearest, c.nearest, 1e-6);
    }
  }
  // Eye corners without a detection record are not found.
  std::vector<LandmarkDetection> d = exactDetections(kNeutral, frontalFit(), sceneCamera());
  d.erase(d.begin() + 2, d.begin() + 4);
  const std::optional<UnsupportedEye> eye = unsupportedEye(std::vector<double>(d.size(), 0.0), d, kMaxDistance);
  ASSERT_TRUE(eye);
  EXPECT_EQ(eye->corners[0], 2);
}

} // namespace fit_support_test
