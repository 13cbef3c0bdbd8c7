/*
 * Checks the set of landmark detectors as a unit: how it is built from a bundle list and parallel
 * lists of ids and head points, how its settings reach the single detectors, and what one
 * detectFeatures() call returns. Tests set the bundle folder before constructing a detector,
 * because the cascades are read in the constructor. For detection, marks are drawn at the
 * projected head points, so the true pixel positions are known. Detections come back in the order
 * of the requested ids, which lets the tests match them by index, also between a serial and a
 * parallel run.
 */
#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facefeatures/FacialFeatureDetectorV2.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace facial_features_detector_v2_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using namespace ov_ks_fsv2::facialfeaturedetector::test;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

// For ids 0 to 7 the index equals the id, while 500 sits at index 8; the cascade comparisons below
// index by this.
const std::vector<std::int32_t> kLevel1Ids{0, 1, 2, 3, 4, 5, 6, 7, 500};

// The registry reads the test bundles while it lives.
class TestBundles
{
public:
  TestBundles() { ov::io::setResourceBundleFolder(String(PK_FACEFEATURES_TEST_BUNDLE_DIR)); }
  // Not copyable, because the first destructor to run would reset the folder for the other object
  // too.
  TestBundles(const TestBundles&) = delete;
  TestBundles& operator=(const TestBundles&) = delete;
  ~TestBundles() { ov::io::setResourceBundleFolder(String()); }
};

const String kSynthetic("facesearchv2_level1=synthetic");

// The stand-in head model's landmarks, as the level-1 searcher hands them over.
std::vector<dVector3> headPoints(const std::vector<std::int32_t>& ids)
{
  // Points are returned in the order of the ids, as the constructor under test pairs the two lists
  // by index.
  return ov_ks_fsv2::kelp::HeadModelMesh().hLandmarks(ids);
}

TEST(FacialFeaturesDetectorV2, StaysDisabledWithoutAllFiveCascades)
{
  const TestBundles bundles;
  // Both lists must end the same way: no detectors at all, not detectors for just the cascades
  // that could be read.
  for (const char* list : {"facesearchv2_level1=absent", "facesearchv2_level1=partial"}) {
    SCOPED_TRACE(list);
    // Made before the detector, whose constructor logs the warning, and anew for each list, so
    // that exactly one warning is counted.
    const posekit::test::LogRecorder log(1);
    const FacialFeaturesDetectorV2 detector(String(list), kLevel1Ids, headPoints(kLevel1Ids));
    EXPECT_FALSE(detector.isEnabled());
    EXPECT_TRUE(detector.detectors().empty());
    const auto warnings = log.containing("Face search level 1 disabled");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Face search level 1 disabled - no resources could be loaded");
    EXPECT_EQ(warnings[0].level, 1);
    EXPECT_NE(warnings[0].function.find("FacialFeaturesDetectorV2::FacialFeaturesDetectorV2"),
              std::string::npos);

    ov::image::ImagePyramid pyramid;
    std::vector<LandmarkDetection> detections(1);
    // A marker value: a disabled detector must return false without clearing or resizing the
    // caller's list. The pyramid has no source image, which an enabled detector would answer with
    // an exception.
    detections[0].landmarkId = 42;
    EXPECT_FALSE(detector.detectFeatures(pyramid, facingPose(0.8), detections));
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].landmarkId, 42);
  }
}

TEST(FacialFeaturesDetectorV2, ConstructionFailures)
{
  const TestBundles bundles;
  // Caught by hand instead of with EXPECT_THROW, so that the error code can be read. The explicit
  // failure is reached if the constructor returns normally; without it the test would then pass
  // unnoticed.
  try {
    const FacialFeaturesDetectorV2 detector(String("facesearchv2_level1=corrupt"), kLevel1Ids,
                                            headPoints(kLevel1Ids));
    ADD_FAILURE() << "a cut cascade was read";
  } catch (const ov::exception::InternalException& e) {
    EXPECT_EQ(e.code(), 1102);
  }

  // Two ids come with two points, so the length check passes and the unsupported id 8 is what
  // fails. The points are requested for ids 3 and 0, which keeps 8 out of the mesh lookup.
  EXPECT_EQ(ov::facedetection::test::messageOf<ov::exception::NotImplementedException>([] {
              FacialFeaturesDetectorV2(kSynthetic, {3, 8}, headPoints({3, 0}));
            }),
            "This feature is not yet implemented: unsupported FaceLandmarkId");
  // Two ids against one point break the rule that both lists have the same length.
  EXPECT_EQ(ov::facedetection::test::preconditionOf(
                [] { FacialFeaturesDetectorV2(kSynthetic, {0, 1}, headPoints({0})); }),
            ov::facedetection::test::preconditionFailed("landmark_ids.size() == h_points.size()"));
}

TEST(FacialFeaturesDetectorV2, OneDetectorPerRequestedIdInOrder)
{
  const TestBundles bundles;
  // Neither sorted nor complete, so the detectors can match by index only if they follow the
  // request. The list mixes unmirrored landmarks (500 and 3) with mirrored ones (4 and 1).
  const std::vector<std::int32_t> ids{500, 3, 4, 1};
  const std::vector<dVector3> points = headPoints(ids);
  const FacialFeaturesDetectorV2 some(kSynthetic, ids, points);
  ASSERT_TRUE(some.isEnabled());
  ASSERT_EQ(some.detectors().size(), ids.size());
  const bool mirrored[] = {false, false, true, true};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const FacialFeatureDetectorV2& d = *some.detectors()[i];
    EXPECT_EQ(d.landmarkId(), ids[i]);
    EXPECT_EQ(d.mirrored(), mirrored[i]) << ids[i];
    EXPECT_EQ(d.headPoint(), points[i]) << ids[i];
    EXPECT_EQ(d.patchNormal(), dVector3(0.0, 0.0, 1.0));
  }

  // Partners share a cascade; the five cascades differ.
  const FacialFeaturesDetectorV2 all(kSynthetic, kLevel1Ids, headPoints(kLevel1Ids));
  // Compares addresses, so equality means one shared cascade object and not two with equal
  // content.
  const auto cascade = [&](int i) { return all.detectors()[i]->cascade().get(); };
  EXPECT_EQ(cascade(0), cascade(3));
  EXPECT_EQ(cascade(1), cascade(2));
  EXPECT_EQ(cascade(4), cascade(5));
  EXPECT_EQ(cascade(6), cascade(7));
  // One cascade from each of the four pairs plus that of id 500; a set drops repeated pointers, so
  // size 5 proves them distinct.
  EXPECT_EQ(std::set({cascade(0), cascade(1), cascade(4), cascade(6), cascade(8)}).size(), 5u);
}

TEST(FacialFeaturesDetectorV2, SettingsReachTheDetectorsOfTheirGroup)
{
  const TestBundles bundles;
  FacialFeaturesDetectorV2 detector(kSynthetic, kLevel1Ids, headPoints(kLevel1Ids));
  FacialFeaturesDetectorV2::Settings s = detector.settings();
  // The settings are captured by reference, so the second call checks against the values edited in
  // between. The mouth height is passed in separately, as it applies to ids 4 and 5 alone.
  const auto expectExtents = [&](double mouth_y) {
    for (const auto& d : detector.detectors()) {
      const std::int32_t id = d->landmarkId();
      SCOPED_TRACE(id);
      const FacialFeatureDetectorV2::Settings ds = d->settings();
      EXPECT_EQ(ds.relativeThreshold, s.relativeThreshold);
      EXPECT_EQ(ds.minimumResponse, s.minimumResponse);
      const dVector2 extent(ds.searchExtentX, ds.searchExtentY);
      // Ids 0 to 3 search 0.03 by 0.03, ids 4 and 5 take the adjustable height, and ids 6, 7 and
      // 500 search 0.03 by 0.04.
      if (id <= 3)
        EXPECT_EQ(extent, dVector2(0.03, 0.03));
      else if (id <= 5)
        EXPECT_EQ(extent, dVector2(0.03, mouth_y));
      else
        EXPECT_EQ(extent, dVector2(0.03, 0.04));
    }
  };
  expectExtents(0.06); // the defaults, pushed by the constructor

  s.relativeThreshold = 0.55;
  s.minimumResponse = 17;
  s.mouthCornerSearchExtentY = 0.08;
  // Must reach the detectors that already exist; they are not looked up in a new object.
  detector.setSettings(s);
  expectExtents(0.08);
}

// A face whose nine landmarks carry the marks of their cascades, rolled a little in the
// image, at about 250 pixels per metre: coarser than the patches' 533, as the cascade places
// an accepted window about one patch pixel up and left of the window's centre.
struct DrawnFace
{
  ov::image::coords::ImageTransformChain chain = pinholeChain(200.0, iVector2(160, 120));
  ov::projgeom::dEuclidean3D pose = facingPose(0.8, 0.15);
  std::vector<dVector3> points = headPoints(kLevel1Ids);
  ov::image::ImagePyramid pyramid;

  // The members above are initialised first, so the chain, pose and points are ready when the
  // marks are rendered from them.
  DrawnFace()
  {
    pyramid.setSourceImage(std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(
        renderLandmarks(chain, iVector2(160, 120), pose, kLevel1Ids, points)));
  }
};

TEST(FacialFeaturesDetectorV2, EachDetectorFindsItsMarkOnADrawnFace)
{
  const TestBundles bundles;
  const DrawnFace face;
  const FacialFeaturesDetectorV2 detector(kSynthetic, kLevel1Ids, face.points);
  std::vector<LandmarkDetection> detections;
  ASSERT_TRUE(detector.detectFeatures(face.pyramid, face.pose, detections));
  ASSERT_EQ(detections.size(), kLevel1Ids.size());
  for (std::size_t i = 0; i < kLevel1Ids.size(); ++i) {
    SCOPED_TRACE(kLevel1Ids[i]);
    EXPECT_EQ(detections[i].landmarkId, kLevel1Ids[i]);
    EXPECT_EQ(detections[i].patchCorners.size(), 4u);
    // Stops the test on an empty list, since the first candidate is read below.
    ASSERT_FALSE(detections[i].candidates.empty());
    // The expected position uses the face's own pose and chain, the same ones the marks were drawn
    // with. At 250 pixels per metre, the 1-pixel bound is 4 mm on the head.
    const dVector2 mark = face.chain.p_from_c(face.pose.transformPoint(face.points[i]));
    EXPECT_LT((detections[i].candidates[0].position - mark).length(), 1.0);
  }
}

TEST(FacialFeaturesDetectorV2, ParallelEqualsSerial)
{
  // Makes even this short loop use its whole team; otherwise the run with four threads might not
  // really be parallel.
  const ov::thread::EveryLoopShared shared;
  const TestBundles bundles;
  const DrawnFace face;
  const FacialFeaturesDetectorV2 detector(kSynthetic, kLevel1Ids, face.points);
  std::vector<std::vector<LandmarkDetection>> runs;
  for (const int threads : {1, 4}) {
    ov_ks_fsv2::omp_threads_detect_features.setRequested(threads);
    runs.emplace_back();
    EXPECT_TRUE(detector.detectFeatures(face.pyramid, face.pose, runs.back()));
  }
  // The thread count outlives this test, so it is put back to 2 for those that follow.
  ov_ks_fsv2::omp_threads_detect_features.setRequested(2);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    const LandmarkDetection& a = runs[0][i];
    const LandmarkDetection& b = runs[1][i];
    EXPECT_EQ(a.landmarkId, b.landmarkId);
    // Positions are compared exactly, as the detectors must not influence each other through the
    // order in which they run.
    EXPECT_EQ(a.rawDetections, b.rawDetections);
    EXPECT_EQ(a.patchCorners, b.patchCorners);
    ASSERT_EQ(a.candidates.size(), b.candidates.size());
    for (std::size_t k = 0; k < a.candidates.size(); ++k) {
      EXPECT_EQ(a.candidates[k].response, b.candidates[k].response);
      EXPECT_EQ(a.candidates[k].position, b.candidates[k].position);
    }
  }
}

// A failure inside the loop comes out after it, not out of a worker thread.
TEST(FacialFeaturesDetectorV2, DetectorFailuresAreRethrownAfterTheLoop)
{
  const TestBundles bundles;
  const FacialFeaturesDetectorV2 detector(kSynthetic, kLevel1Ids, headPoints(kLevel1Ids));
  // A pyramid without a source image gives an enabled detector nothing to sample, which makes the
  // detection itself fail.
  const ov::image::ImagePyramid no_source;
  std::vector<LandmarkDetection> detections;
  EXPECT_THROW(detector.detectFeatures(no_source, facingPose(0.8), detections),
               ov::exception::InternalException);
  // The list already has its nine places when the failure comes out, so its size alone does not
  // tell a caller that detection succeeded.
  EXPECT_EQ(detections.size(), kLevel1Ids.size());
}

} // namespace facial_features_detector_v2_test
