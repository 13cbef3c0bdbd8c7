/*
 * Runs the level-1 face search end to end on drawn frames: marks at the landmarks are rendered
 * under a known pose, the search starts from a displaced level-0 pose, and the fit is judged by
 * how far its landmarks project from the drawn ones. The fixture sets the bundle folder before it
 * builds the searcher. Tests then feed frames of rising index to search(), whose outcome depends
 * on the frames it remembers, and read that memory back through record(). searchSingleFrame() is
 * run beside it to show that it leaves the memory as it was, and the last test repeats both
 * searches with one and with four threads.
 */
#include "posekit/facefeatures/FaceSearcherLevel1V2.h"

#include "LandmarkScene.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace face_searcher_level1_v2_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using ov::projgeom::Euclidean3D;
using ov::string::String;
using ov::vector::dVector3;
using ov::vector::iVector2;
using posekit::test::landmarkModel;
using posekit::test::levelOneIds;
using posekit::test::reprojectionError;

// The registry reads the synthetic level-1 bundles while it lives.
class TestBundles
{
public:
  TestBundles() { ov::io::setResourceBundleFolder(String(PK_FACEFEATURES_TEST_BUNDLE_DIR)); }
  // Not copyable, because a copy's destructor would reset the registry's folder while the original
  // still relies on it.
  TestBundles(const TestBundles&) = delete;
  TestBundles& operator=(const TestBundles&) = delete;
  ~TestBundles() { ov::io::setResourceBundleFolder(String()); }
};

const String kSynthetic("facesearchv2_level1=synthetic");
// Ground truth of the drawn landmarks. Fits are compared with it through projected positions, not
// coefficient by coefficient.
const std::vector<double> kShape{0.5, -0.3, 0.2, 0.0, 0.0};

/// Sets both level-1 team sizes for one scope.
class Level1Threads
{
public:
  explicit Level1Threads(int n)
  {
    ov_ks_fsv2::omp_threads_level1_search.setRequested(n);
    ov_ks_fsv2::omp_threads_level1_search_single_frame.setRequested(n);
  }
  // Sets a fixed 2 and not a saved value, so these scopes must not be nested: leaving an inner one
  // would drop the outer one to 2 as well.
  ~Level1Threads()
  {
    ov_ks_fsv2::omp_threads_level1_search.setRequested(2);
    ov_ks_fsv2::omp_threads_level1_search_single_frame.setRequested(2);
  }

private:
  // However small the test's loops, they run on their whole team.
  ov::thread::EveryLoopShared _shared;
};

/// One drawn face: the marks of the synthetic cascades at its nine landmarks, shaped by
/// kShape, under a pose that moves a few millimetres from frame to frame.
struct DrawnFace
{
  // Ties the face together across calls: level0() hands it to the search, and record() looks the
  // face up by it.
  std::uint32_t face_count;
  double x; // metres right of the camera axis in frame 0

  Euclidean3D<double> pose(int frame) const
  {
    // The frame number enters through the added offset alone: frame 5 with x = 0 adds (0.020,
    // 0.010, 0) m.
    const Euclidean3D<double> facing = test::facingPose(0.7, 0.1);
    const Euclidean3D<double> turn = posekit::test::headPose(0.15, 0.05, 0.0, dVector3());
    return Euclidean3D<double>(facing.rotation(), facing.translation() +
                                                      dVector3(x + 0.004 * frame, 0.002 * frame, 0))
        .compose(turn);
  }
  /// The level-0 pose: a few degrees and millimetres off.
  Level0Face level0(int frame) const
  {
    const Euclidean3D<double> p = pose(frame);
    // The start is wrong on purpose, and by the same amount in each frame. Starting from
    // pose(frame) itself would hide a fit that hardly moves.
    const Euclidean3D<double> off = posekit::test::headPose(0.04, -0.03, 0.02, dVector3(0.004, -0.003, 0.01));
    return {p.compose(off), face_count};
  }
};

// Members are built from top to bottom, and searcher has to stay last: its constructor needs the
// bundle folder already set and takes the mesh.
class FaceSearcherLevel1V2Test : public testing::Test
{
protected:
  // With 400 pixels focal length and a face 0.7 m away, a metre at the face spans about 571
  // pixels, so the 3-pixel bound on fits is about 5 mm.
  ov::image::coords::ImageTransformChain chain = test::pinholeChain(400.0, iVector2(320, 240));
  TestBundles bundles;
  ov_ks_fsv2::kelp::HeadModelMesh mesh;
  FaceSearcherLevel1V2 searcher{mesh, kSynthetic};

  /// A frame at time 10 s + 40 ms × index that shows the faces.
  std::shared_ptr<ov::camera::VideoFrame> frame(int index, const std::vector<DrawnFace>& faces) const
  {
    std::vector<dVector3> points;
    landmarkModel().computeShape(kShape, points);
    std::vector<test::PlacedMark> marks;
    // points[i] and levelOneIds()[i] must describe the same landmark, since the id picks the mark
    // and its mirroring while the point places it. The dereference relies on a mark being known
    // for each of these ids.
    for (std::size_t i = 0; i < points.size(); ++i)
      marks.push_back({*test::markOfLandmark(levelOneIds()[i]), points[i],
                       test::mirroredLandmark(levelOneIds()[i])});
    auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(iVector2(320, 240));
    bool first = true;
    for (const DrawnFace& face : faces) {
      const auto drawn = test::renderMarks(chain, iVector2(320, 240), face.pose(index), marks, 2);
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
          const std::uint8_t v = drawn.pixelAt(x, y).get();
          // Each face is rendered on a full background of its own. The first is copied whole,
          // which gives each pixel a value; later ones add just their non-background pixels, or
          // they would wipe out the faces before them. Where marks overlap, the later face wins.
          if (first || v != test::kBackground)
            image->pixelAt(x, y).set(v);
        }
      first = false;
    }
    // The loop above wrote nothing in this case, so the background is filled in here.
    if (faces.empty())
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
          image->pixelAt(x, y).set(test::kBackground);
    // The searcher is given the frame and no separate camera, so the mapping has to travel with
    // the image.
    image->setImageTransformChain(chain);
    auto f = std::make_shared<ov::camera::VideoFrame>();
    // The history is keyed by this time, so equal indices mean equal keys: index 1 gives 10040 ms,
    // index 10 gives 10400 ms.
    f->setUpTime(ov::timer::PreciseTimeValue::fromMilliseconds(10000 + 40 * index));
    f->setSourceImage(image);
    return f;
  }

  // Entry 0 is the oldest remembered frame. The entry must exist, as advancing past the end is
  // undefined. The reference points into the searcher's own history, so a value needed after
  // another search has to be copied first.
  const FaceFrameResult& record(std::size_t entry, std::uint32_t face_count) const
  {
    auto it = searcher.history().begin();
    std::advance(it, static_cast<std::ptrdiff_t>(entry));
    return it->second.at(face_count);
  }

  /// The largest pixel distance of the fitted landmarks from the drawn ones. The synthetic
  /// cascades place their candidates about one patch pixel (here about one image pixel) off
  /// the marks, so fits are judged within 3 pixels.
  double error(const Result& r, const DrawnFace& face, int index) const
  {
    return reprojectionError(kShape, face.pose(index), r.shape_coeffs, r.c_Rt_h, chain);
  }
};

const DrawnFace kFace{7, 0.0};

TEST_F(FaceSearcherLevel1V2Test, aNewFaceIsFittedThenRefinedJointlyThenKeepsItsShape)
{
  std::vector<std::shared_ptr<Result>> results;

  // Frame 1: sampled from zero weights, refined in the frame alone.
  ASSERT_TRUE(searcher.search(frame(0, {kFace}), {kFace.level0(0)}, results));
  // An assertion that stops the test, because the following lines index results[0].
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]->fitted);
  EXPECT_EQ(results[0]->face_count, 7);
  EXPECT_EQ(record(0, 7).fit_level, 2);
  EXPECT_LT(error(*results[0], kFace, 0), 3.0);
  EXPECT_EQ(results[0]->trail.size(), 1u);
  EXPECT_EQ(results[0]->face_frame_features.size(), 1u);
  ASSERT_EQ(results[0]->h_landmarks.size(), 9u);
  // Landmarks are looked up by id and not by position: 500 is a valid key although there are nine
  // entries.
  EXPECT_EQ(results[0]->h_landmarks.count(500), 1u);

  // Frame 2: both frames refined jointly, one shape.
  ASSERT_TRUE(searcher.search(frame(1, {kFace}), {kFace.level0(1)}, results));
  ASSERT_EQ(searcher.history().size(), 2u);
  // The joint refinement reaches back: the entry of frame 1 rises from level 2 to level 3 when
  // frame 2 is searched.
  EXPECT_EQ(record(0, 7).fit_level, 3);
  EXPECT_EQ(record(1, 7).fit_level, 3);
  // Compared exactly, since both entries must hold the one jointly fitted shape and not two
  // similar ones.
  EXPECT_EQ(record(0, 7).shape_coeffs, record(1, 7).shape_coeffs);
  EXPECT_EQ(results[0]->shape_coeffs, record(1, 7).shape_coeffs);
  EXPECT_EQ(results[0]->c_Rt_h, record(1, 7).c_Rt_h);
  EXPECT_LT(error(*results[0], kFace, 1), 3.0);

  // Frame 3: the single-frame fits hold the shape of frame 2 fixed, which the same two
  // fits with that shape reproduce.
  const std::vector<double> held = record(1, 7).shape_coeffs;
  // The held shape was copied out before this call, because the joint refinement may rewrite the
  // entry it came from.
  ASSERT_TRUE(searcher.search(frame(2, {kFace}), {kFace.level0(2)}, results));
  const FaceFrameResult& third = record(2, 7);
  EXPECT_EQ(third.fit_level, 3);
  Euclidean3D<double> expected;
  // The sampler fills the expected pose and the least-squares step then receives it, so the two
  // calls cannot be swapped. The exact comparison below also needs the sampling to be repeatable
  // by a freshly made optimiser.
  ASSERT_TRUE(SamplingPoseShapeOptimiser().computePose(landmarkModel(), held, third.transform_chain,
                                                       third.detector_results, expected));
  ASSERT_TRUE(LSQPoseShapeOptimiser().computePose(landmarkModel(), held, third.transform_chain,
                                                  third.detector_results, expected));
  // The single-frame pose is stored apart from c_Rt_h, which the joint refinement sets, so the
  // intermediate fit can still be checked here.
  EXPECT_EQ(third.single_frame_c_Rt_h, expected);
  EXPECT_EQ(results[0]->trail.size(), 3u);
  EXPECT_LT(error(*results[0], kFace, 2), 3.0);
}

TEST_F(FaceSearcherLevel1V2Test, historyHoldsOneEntryPerFrameUpToItsSize)
{
  std::vector<std::shared_ptr<Result>> results;
  const auto first = frame(0, {kFace});
  ASSERT_TRUE(searcher.search(first, {kFace.level0(0)}, results));
  // The same frame again replaces its entry.
  ASSERT_TRUE(searcher.search(first, {kFace.level0(0)}, results));
  EXPECT_EQ(searcher.history().size(), 1u);
  EXPECT_EQ(results[0]->trail.size(), 1u);

  // Ten more frames after the first make eleven, one more than the history holds.
  for (int index = 1; index <= 10; ++index) {
    ASSERT_TRUE(searcher.search(frame(index, {kFace}), {kFace.level0(index)}, results));
    EXPECT_LE(results[0]->trail.size(), 10u);
  }
  // The eleventh frame dropped the first.
  EXPECT_EQ(searcher.history().size(), 10u);
  // The oldest frame left is index 1: 10000 + 40 × 1 = 10040 ms.
  EXPECT_EQ(searcher.history().front().first, ov::timer::PreciseTimeValue::fromMilliseconds(10040));
  EXPECT_EQ(results[0]->trail.size(), 10u);
  EXPECT_EQ(results[0]->face_frame_features.size(), 10u);
  EXPECT_EQ(results[0]->trail.front().time, ov::timer::PreciseTimeValue::fromMilliseconds(10040));
  EXPECT_LT(error(*results[0], kFace, 10), 3.0);

  // A frame older than the newest and no longer remembered fails before any fitting and
  // changes nothing.
  EXPECT_THROW(
      {
        try {
          // Index 0 has time 10000 ms, which is before the remaining front entry at 10040 ms.
          searcher.search(frame(0, {kFace}), {kFace.level0(0)}, results);
        } catch (const std::out_of_range& e) {
          // The message is checked here and the exception thrown on, so that EXPECT_THROW can
          // still check its type.
          EXPECT_STREQ(e.what(), "key is out of range");
          throw;
        }
      },
      std::out_of_range);
  EXPECT_EQ(searcher.history().size(), 10u);
  // The result of the previous search is gone although this call threw, so callers cannot mistake
  // it for a new one.
  EXPECT_TRUE(results.empty());

  searcher.reset();
  EXPECT_TRUE(searcher.history().empty());
}

TEST_F(FaceSearcherLevel1V2Test, aFaceThatCannotBeFittedStillGetsAResult)
{
  // Nothing is drawn where the level-0 detector says a face is.
  std::vector<std::shared_ptr<Result>> results;
  const auto blank = frame(0, {});
  // True here means that the search ran, not that a face was fitted; the fitted flag of each
  // result tells that.
  ASSERT_TRUE(searcher.search(blank, {kFace.level0(0)}, results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]->fitted);
  // Without a fit the shape stays at five zero coefficients.
  EXPECT_EQ(results[0]->shape_coeffs, std::vector<double>(5, 0.0));
  // The trail leaves out a frame without a fit, while face_frame_features still has an entry for
  // it.
  EXPECT_TRUE(results[0]->trail.empty());
  EXPECT_EQ(results[0]->face_frame_features.size(), 1u);
  EXPECT_EQ(record(0, 7).fit_level, 0);

  // The single-frame search gives unfitted faces no result.
  EXPECT_FALSE(searcher.searchSingleFrame(blank, {kFace.level0(0)}, results));
  EXPECT_TRUE(results.empty());
}

TEST_F(FaceSearcherLevel1V2Test, searchSingleFrameLeavesTheHistoryAlone)
{
  std::vector<std::shared_ptr<Result>> results;
  // Two frames are needed to have a jointly refined record that could be disturbed.
  for (int index = 0; index < 2; ++index)
    ASSERT_TRUE(searcher.search(frame(index, {kFace}), {kFace.level0(index)}, results));
  // A copy, not a reference: a reference into the history would later be compared with itself.
  const FaceFrameResult before = record(1, 7);

  // Index 5 is newer than both remembered frames, so search() would have added a third entry.
  ASSERT_TRUE(searcher.searchSingleFrame(frame(5, {kFace}), {kFace.level0(5)}, results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]->fitted);
  EXPECT_TRUE(results[0]->trail.empty());
  EXPECT_TRUE(results[0]->face_frame_features.empty());
  EXPECT_LT(error(*results[0], kFace, 5), 3.0);

  ASSERT_EQ(searcher.history().size(), 2u);
  EXPECT_EQ(searcher.history().back().first, before.time);
  EXPECT_EQ(record(1, 7).fit_level, before.fit_level);
  EXPECT_EQ(record(1, 7).c_Rt_h, before.c_Rt_h);
  EXPECT_EQ(record(1, 7).shape_coeffs, before.shape_coeffs);

  // An older frame is no error here, and no faces is no search.
  EXPECT_TRUE(searcher.searchSingleFrame(frame(0, {kFace}), {kFace.level0(0)}, results));
  // The call before filled the results, so the empty list afterwards shows that they are cleared
  // even when nothing is searched.
  EXPECT_FALSE(searcher.searchSingleFrame(frame(0, {kFace}), {}, results));
  EXPECT_TRUE(results.empty());
}

TEST_F(FaceSearcherLevel1V2Test, noFacesOrNoModelsFindNothing)
{
  std::vector<std::shared_ptr<Result>> results;
  // Index 1 goes in first, so that index 0 below is an older, unremembered frame. With faces such
  // a frame makes search() throw; the empty face list has to be noticed before that check.
  ASSERT_TRUE(searcher.search(frame(1, {kFace}), {kFace.level0(1)}, results));
  // No faces: false, even for an older frame, with the history untouched.
  EXPECT_FALSE(searcher.search(frame(0, {kFace}), {}, results));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(searcher.history().size(), 1u);

  // A face is passed along with the null frame, so the early return for an empty face list cannot
  // decide the outcome.
  EXPECT_EQ(ov::facedetection::test::preconditionOf([&] {
              (void)searcher.search(nullptr, {kFace.level0(2)}, results);
            }),
            ov::facedetection::test::preconditionFailed("frame != nullptr"));

  // Construction succeeds without cascades; the lack shows up later as searches that return false.
  FaceSearcherLevel1V2 disabled(mesh, String("facesearchv2_level1=absent"));
  EXPECT_FALSE(disabled.search(frame(0, {kFace}), {kFace.level0(0)}, results));
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(disabled.searchSingleFrame(frame(0, {kFace}), {kFace.level0(0)}, results));
  EXPECT_TRUE(results.empty());
}

TEST_F(FaceSearcherLevel1V2Test, settingsReachTheOptimiserAndResizeTheHistory)
{
  std::vector<std::shared_ptr<Result>> results;
  for (int index = 0; index < 4; ++index)
    ASSERT_TRUE(searcher.search(frame(index, {kFace}), {kFace.level0(index)}, results));
  FaceSearcherLevel1V2::Settings settings = searcher.settings();
  EXPECT_EQ(settings.history_size, 10);
  EXPECT_EQ(settings.lsq_optimiser, LSQPoseShapeOptimiser::Settings());
  settings.history_size = 2;
  searcher.setSettings(settings);
  // Shrinking takes effect at once, without waiting for the next search. Of indices 0 to 3 the
  // newest two stay, so the front is 10000 + 40 × 2 = 10080 ms.
  ASSERT_EQ(searcher.history().size(), 2u);
  EXPECT_EQ(searcher.history().front().first, ov::timer::PreciseTimeValue::fromMilliseconds(10080));

  settings.history_size = 0;
  // A history of no frames is refused, and the refused settings must leave the previous size of 2
  // in force.
  EXPECT_THROW(searcher.setSettings(settings), ov::exception::InternalException);
  EXPECT_EQ(searcher.settings().history_size, 2);
}

TEST_F(FaceSearcherLevel1V2Test, parallelEqualsSerial)
{
  // The faces are 0.18 m apart, about 103 pixels in the image.
  const std::vector<DrawnFace> faces{{3, -0.09}, {9, 0.09}};
  const auto run = [&](int threads) {
    const Level1Threads scope(threads);
    // Each run needs a new searcher, as history carries over: a second run on the same one would
    // meet index 0 as an outdated frame.
    FaceSearcherLevel1V2 s(mesh, kSynthetic);
    std::vector<std::vector<Result>> all;
    for (int index = 0; index < 3; ++index) {
      std::vector<std::shared_ptr<Result>> results;
      EXPECT_TRUE(s.search(frame(index, faces), {faces[0].level0(index), faces[1].level0(index)},
                           results));
      std::vector<std::shared_ptr<Result>> single;
      EXPECT_TRUE(s.searchSingleFrame(frame(index, faces),
                                      {faces[0].level0(index), faces[1].level0(index)}, single));
      // Both searches are compared together: two faces from search() and two from
      // searchSingleFrame() give four results per frame.
      results.insert(results.end(), single.begin(), single.end());
      all.emplace_back();
      for (const auto& r : results)
        all.back().push_back(*r);
    }
    return all;
  };
  const auto serial = run(1);
  const auto parallel = run(4);
  ASSERT_EQ(serial.size(), parallel.size());
  for (std::size_t f = 0; f < serial.size(); ++f) {
    ASSERT_EQ(serial[f].size(), 4u);
    ASSERT_EQ(parallel[f].size(), 4u);
    for (std::size_t i = 0; i < serial[f].size(); ++i) {
      const Result& a = serial[f][i];
      const Result& b = parallel[f][i];
      EXPECT_EQ(a.face_count, b.face_count);
      EXPECT_EQ(a.fitted, b.fitted);
      // Exact equality on purpose: how the work is split among threads must not change even the
      // last digit.
      EXPECT_EQ(a.c_Rt_h, b.c_Rt_h);
      EXPECT_EQ(a.shape_coeffs, b.shape_coeffs);
      EXPECT_EQ(a.trail.size(), b.trail.size());
      // Two runs that both failed to fit would also agree, so success is checked separately.
      EXPECT_TRUE(a.fitted);
    }
  }
  // Results follow the order of the level-0 faces, whichever thread finishes first.
  EXPECT_EQ(serial[2][0].face_count, 3);
  EXPECT_EQ(serial[2][1].face_count, 9);
}

} // namespace face_searcher_level1_v2_test
