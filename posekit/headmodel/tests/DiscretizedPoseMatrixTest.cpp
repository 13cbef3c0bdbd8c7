// The discretised pose matrix: cell geometry and keys, the count order, the near-to-popular
// shift of the hypotheses, the prefill table and the index distribution.

#include "HeadTrackerTestSupport.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/numerics/RotationOrder.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace discretized_pose_matrix_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using Record = DiscretizedPoseMatrix::SearchPrefill::Record;

// Radians per degree.
constexpr double kRad = 0.017453292519943295;

// Builds a pose from angles in degrees and a depth along z. The small x and y offsets are the same
// for all poses, so tests vary only the four quantities that form a cell.
dEuclidean3D poseAt(double ax, double ay, double az, double depth)
{
  return dEuclidean3D(ov::projgeom::ops::toRotationQuaternion(dVector3(ax, ay, az) * kRad,
                                                              ov::geom::RotationOrder::XYZ),
                      dVector3(0.01, -0.02, depth));
}

// A matrix covering ±90 degrees on each axis and depths from 0.2 to 4.5. The settings must be
// declared before m, whose initialiser uses them.
struct Matrix
{
  std::shared_ptr<SearchStateV2Settings> settings = std::make_shared<SearchStateV2Settings>();
  DiscretizedPoseMatrix m{settings, dVector3(-90, -90, -90), dVector3(90, 90, 90), 0.2, 4.5};
};

std::int32_t keyOf(const DiscretizedPoseMatrix& m, const dEuclidean3D& pose)
{
  std::int32_t k = -1;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(m.key(pose, k));
  return k;
}

// Compares quaternions component by component, so the same rotation with all signs flipped would
// count as different.
void expectSamePose(const dEuclidean3D& a, const dEuclidean3D& b)
{
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(a.rotation()[i], b.rotation()[i], 1e-12);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a.translation()[i], b.translation()[i], 1e-12);
}

TEST(DiscretizedPoseMatrix, DefaultCellsAndTheKeyOfTheFrontalPoseAtTheNearBound)
{
  Matrix f;
  const auto n = f.m.cellCounts();
  EXPECT_EQ(n[0], 13);
  EXPECT_EQ(n[1], 13);
  EXPECT_EQ(n[2], 13);
  EXPECT_EQ(n[3], 8) << "4.3 / (4.3 / 7) is just above 7";
  // 13 × 13 × 13 × 8 = 17576 cells.
  EXPECT_EQ(f.m.maxKey(), 17576);
  // The frontal pose falls in the middle cell, 6, on each angle axis, and 6 + 6 × 13 + 6 × 169 =
  // 1098. The near depth bound is depth cell 0 and adds nothing.
  EXPECT_EQ(keyOf(f.m, poseAt(0, 0, 0, 0.2)), 1098);
}

TEST(DiscretizedPoseMatrix, PosesOnTheBoundsAreInsideAndBeyondThemIgnored)
{
  // Both bounds are inclusive, and a pose just beyond one is dropped without an error.
  struct Case
  {
    double ax, depth;
    bool inside;
  } cases[] = {{0, 4.5, true}, {0, 4.5000001, false}, {0, 0.2, true}, {0, 0.1999999, false},
               {90, 1.0, true}, {-90, 1.0, true}, {90.001, 1.0, false}};
  for (const Case& c : cases) {
    // A fresh matrix for each case, so that the list size is 1 or 0 for that pose alone.
    Matrix f;
    f.m.addPose(poseAt(c.ax, 0, 0, c.depth));
    EXPECT_EQ(f.m.countList().size(), c.inside ? 1u : 0u) << c.ax << " deg at " << c.depth;
  }
}

TEST(DiscretizedPoseMatrix, TheFirstPoseAddedIsTheNextHypothesis)
{
  Matrix f;
  dEuclidean3D out;
  EXPECT_FALSE(f.m.generateHeadPoseHypothesis(30.0f, out)) << "nothing stored yet";
  // An unsuccessful call must not advance the count that drives the shift to popular voxels.
  EXPECT_EQ(f.m.hypothesisCount(), 0);
  const dEuclidean3D pose = poseAt(10, -20, 5, 0.7);
  f.m.addPose(pose);
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
  expectSamePose(out, pose);
}

TEST(DiscretizedPoseMatrix, AfterANewReferenceTheNearestVoxelComesFirstHoweverOftenOthersWereSeen)
{
  Matrix f;
  const dEuclidean3D popular = poseAt(0, 0, 0, 0.6), near = poseAt(40, 30, 0, 1.2);
  // Fifty visits against one: an order by popularity would put the other pose first.
  for (int i = 0; i < 50; ++i)
    f.m.addPose(popular);
  f.m.addPose(near);
  f.m.setReferencePose(poseAt(42, 31, 0, 1.25));
  dEuclidean3D out;
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
  expectSamePose(out, near);
}

TEST(DiscretizedPoseMatrix, HypothesesShiftFromNearToPopularOneDrawAPeriod)
{
  Matrix f;
  f.settings->distributionChangePeriod().setValue(5);
  // Twenty poses, 8 degrees apart from -80 to 72, so there are many voxels to draw from.
  for (int i = 0; i < 20; ++i)
    f.m.addPose(poseAt(-80 + 8 * i, 0, 0, 0.6));
  f.m.setReferencePose(poseAt(0, 0, 0, 0.6));
  dEuclidean3D out;
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
  // 5 × 30 / 10 = 15.
  EXPECT_EQ(f.m.period(), 15);
  EXPECT_EQ(f.m.nearRemaining(), 10) << "the re-sort's own hypothesis takes no near draw";
  // Hypotheses 2 to 21 (counts 1 to 20) come in two all-near blocks; the block that starts
  // at count 21, the first at or past one period, draws one popular hypothesis last.
  for (int h = 2; h <= 21; ++h) {
    ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
    EXPECT_EQ(f.m.popularRemaining(), 0) << "hypothesis " << h;
    // Each block has ten draws. Hypothesis 2 leaves 9 and 11 leaves 0; then 12 opens the next
    // block and leaves 9 again.
    EXPECT_EQ(f.m.nearRemaining(), (21 - h) % 10) << "hypothesis " << h;
  }
  for (int h = 22; h <= 30; ++h)
    ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
  // The block opened by hypothesis 22 has nine near draws, used up by hypothesis 30, and its one
  // popular draw goes to hypothesis 31.
  EXPECT_EQ(f.m.nearRemaining(), 0);
  EXPECT_EQ(f.m.popularRemaining(), 1);
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
  EXPECT_EQ(f.m.popularRemaining(), 0);
  EXPECT_EQ(f.m.hypothesisCount(), 31);
}

TEST(DiscretizedPoseMatrix, ASlowRateWithAShortPeriodStepsOneHypothesisAtATime)
{
  Matrix f;
  f.settings->distributionChangePeriod().setValue(3);
  f.m.addPose(poseAt(0, 0, 0, 0.6));
  dEuclidean3D out;
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(2.0f, out)); // 3 × 2 / 10 truncates to 0
  // The truncated 0 is raised to 1, so the mix still advances.
  EXPECT_EQ(f.m.period(), 1);
  for (int h = 2; h <= 11; ++h)
    ASSERT_TRUE(f.m.generateHeadPoseHypothesis(2.0f, out));
  // The twelfth hypothesis opens a new block at count 11 and takes one of its ten popular draws,
  // which leaves 9.
  ASSERT_TRUE(f.m.generateHeadPoseHypothesis(2.0f, out));
  EXPECT_EQ(f.m.nearRemaining(), 0) << "from the block at count 11 on, all ten are popular";
  EXPECT_EQ(f.m.popularRemaining(), 9);
}

TEST(DiscretizedPoseMatrix, TheCountListStaysInCountOrderAsVisitsGrow)
{
  Matrix f;
  const dEuclidean3D a = poseAt(0, 0, 0, 0.6), b = poseAt(30, 0, 0, 0.6), c = poseAt(-30, 0, 0, 0.6);
  // The visits add up to four for a, two for b and one for c, interleaved so that entries must
  // change places as the counts grow.
  for (const dEuclidean3D* p : {&a, &b, &c, &a, &a, &b, &a})
    f.m.addPose(*p);
  std::vector<std::int32_t> keys, counts;
  for (const auto& e : f.m.countList()) {
    keys.push_back(e.key);
    counts.push_back(e.count);
  }
  // The order is ascending, so the most visited voxel is at the back.
  EXPECT_EQ(keys, (std::vector<std::int32_t>{keyOf(f.m, c), keyOf(f.m, b), keyOf(f.m, a)}));
  EXPECT_EQ(counts, (std::vector<std::int32_t>{1, 2, 4}));
  EXPECT_EQ(f.m.voxelCount(keyOf(f.m, a)), 4);
}

TEST(DiscretizedPoseMatrix, APrefillPoseLeavesItsVoxelNewSoATrackedPoseAddsASecondEntry)
{
  Matrix f;
  const dEuclidean3D pose = poseAt(10, 10, 0, 0.8);
  // A count of 0 lists the pose as a candidate without recording a visit.
  f.m.addPose(pose, 0);
  ASSERT_EQ(f.m.countList().size(), 1u);
  EXPECT_EQ(f.m.voxelCount(keyOf(f.m, pose)), 0);
  f.m.addPose(pose);
  ASSERT_EQ(f.m.countList().size(), 2u);
  // Both entries have the same key, so the list may hold a voxel more than once and its size is no
  // count of distinct voxels.
  EXPECT_EQ(f.m.countList().front().key, f.m.countList().back().key);
  EXPECT_EQ(f.m.countList().front().count, 1);
  EXPECT_EQ(f.m.voxelCount(keyOf(f.m, pose)), 1);
}

TEST(DiscretizedPoseMatrix, InitialisingSeedsThePrefillAroundThePoseAndClearsWhenAsked)
{
  for (bool clear : {true, false}) {
    Matrix f;
    f.settings->clearVoxelsAfterAutoInit().set(clear);
    // An earlier pose far from the new one. It is the tenth entry when the matrix is not cleared;
    // the other nine come from initialiseFromPose.
    f.m.addPose(poseAt(-70, 0, 0, 3.0));
    const dEuclidean3D pose = poseAt(0, 0, 0, 0.6);
    f.m.initialiseFromPose(pose);
    EXPECT_EQ(f.m.countList().size(), clear ? 9u : 10u);
    EXPECT_EQ(f.m.voxelCount(keyOf(f.m, pose)), 1);
    // Seeded poses do not count as visits, so this voxel still reads 0, while the pose itself has
    // one.
    EXPECT_EQ(f.m.voxelCount(keyOf(f.m, poseAt(-20, 45, 0, 0.6))), 0);
    dEuclidean3D out;
    ASSERT_TRUE(f.m.generateHeadPoseHypothesis(30.0f, out));
    // Whether or not the matrix was cleared, the pose it was initialised from is tried first.
    expectSamePose(out, pose);
  }
}

std::vector<Record> readTable(const QByteArray& text)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("search_prefill.txt"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  // Closing flushes the text to disk before the table is read back. The temporary directory is
  // removed on return, after the records have been parsed.
  file.close();
  return DiscretizedPoseMatrix::SearchPrefill(path.toStdString()).records;
}

// Flattens the records in column order, so that whole tables can be compared with one equality
// check.
std::vector<double> flat(const std::vector<Record>& records)
{
  std::vector<double> v;
  for (const Record& r : records)
    v.insert(v.end(), {r.itz, r.irx, r.iry, r.irz});
  return v;
}

TEST(DiscretizedPoseMatrix, ThePrefillTableSkipsItsHeaderAndCountsDamageAsZero)
{
  // The first line is skipped even when it holds numbers. A word such as x reads as 0, a short row
  // is filled with 0, and neither CRLF line ends nor a last line without a line end cause trouble.
  struct Case
  {
    const char* text;
    std::vector<double> values;
  } cases[] = {
      {"1 2 3 4\r\n0.1 5 -6 7", {0.1, 5, -6, 7}},
      {"#ITZ IRX IRY IRZ \n0 x 45 0\n0 20 0 0\n", {0, 0, 45, 0, 0, 20, 0, 0}},
      {"header\n0 1 2", {0, 1, 2, 0}},
      {"header only", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flat(readTable(c.text)), c.values) << c.text;
}

TEST(DiscretizedPoseMatrix, TheEmbeddedTableIsTheDefaultsAndAMissingOneWarns)
{
  // A default-constructed table must match the built-in defaults, so an edit to either one needs
  // the same edit in the other.
  EXPECT_EQ(flat(DiscretizedPoseMatrix::SearchPrefill().records),
            flat(DiscretizedPoseMatrix::SearchPrefill::defaults()));
  QFile shipped(QStringLiteral(":/resource_zezarededuzuzi_discretizedposematrix/search_prefill.txt"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  EXPECT_TRUE(shipped.readAll().startsWith("#ITZ IRX IRY IRZ \r\n0 0 45 0\r\n"));

  // Must exist before the table is loaded, so that the warning is captured.
  const testing_support::LogCapture log;
  const auto records = DiscretizedPoseMatrix::SearchPrefill("/nonexistent/search_prefill.txt").records;
  EXPECT_EQ(flat(records), flat(DiscretizedPoseMatrix::SearchPrefill::defaults()));
  EXPECT_TRUE(log.contains("WARNING: Resource file: search_prefill.txt could not be loaded! Using "
                           "default prefill settings."));
}

TEST(DiscretizedPoseMatrix, ARateOfZeroOrLessIsAProgrammingError)
{
  for (float rate : {0.0f, -1.0f}) {
    Matrix f;
    // With a pose stored, the rate is the only reason left for the call to fail.
    f.m.addPose(poseAt(0, 0, 0, 0.6));
    dEuclidean3D out;
    const auto fatal = headtracking_test::fatalOf([&] { f.m.generateHeadPoseHypothesis(rate, out); });
    EXPECT_TRUE(fatal.thrown);
    EXPECT_EQ(fatal.message, "Precondition failure: frame_rate>0");
  }
}

TEST(DiscretizedPoseMatrix, DrawnIndicesFavourTheFrontOfTheOrder)
{
  // A fixed seed keeps the measured shares, and so the test's result, repeatable.
  BoostRNG::instance().seed(12345);
  Matrix f;
  constexpr int kDraws = 40000;
  int front = 0, first_tenth = 0, last_tenth = 0;
  for (int i = 0; i < kDraws; ++i) {
    const std::size_t k = f.m.randomIndex(100);
    ASSERT_LT(k, 100u);
    // Each comparison adds 0 or 1, so the sums count the draws in that part of the order.
    front += k < 40;
    first_tenth += k < 10;
    last_tenth += k >= 90;
  }
  // The first 40 % hold |z| < 1 (68.3 % of a unit normal) and the wrapped 2.5 ≤ |z| < 3.5
  // (1.2 %); the first tenth |z| < 0.25 (19.7 %) and 2.5 ≤ |z| < 2.75 (0.6 %); the last
  // tenth only 2.25 ≤ |z| < 2.5 (1.2 %).
  EXPECT_NEAR(front / double(kDraws), 0.695, 0.01);
  // For 40000 draws, a share of 0.204 has a standard deviation of about 0.002, so a tolerance of
  // 0.01 leaves ample room. The rare last tenth varies by only about 0.0005, hence its tighter
  // bound.
  EXPECT_NEAR(first_tenth / double(kDraws), 0.204, 0.01);
  EXPECT_NEAR(last_tenth / double(kDraws), 0.012, 0.003);
  // With a single entry, wrapping leaves 0 as the only valid index.
  EXPECT_EQ(f.m.randomIndex(1), 0u);
}

} // namespace discretized_pose_matrix_test
