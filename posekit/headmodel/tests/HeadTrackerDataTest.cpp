/*
 * Tests the head tracker's per-frame record, above all the pose it predicts from its twelve-number
 * motion state. That state holds three angles, three translations and then their six rates; a
 * prediction adds dt times each rate to its coordinate and builds a pose from the result. The
 * expected rotations are computed with a small quaternion type of the test's own, so a mistake in
 * the library's convention cannot cancel itself out. The remaining tests cover defaults, the
 * required state dimension and the creation of records on several threads.
 */
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/SearchHints.h"

#include "posekit/diagnostics/ProgramError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace head_tracker_data_test {

using HeadTrackerPack::HeadTrackerData;
using ov::projgeom::dEuclidean3D;

// (w, x, y, z) of a rotation about one axis, and the Hamilton product, worked
// out here rather than taken from the numerics.
struct Quat
{
  // w is the real part. aboutAxis produces unit quaternions, and their products stay of unit
  // length up to rounding.
  double w, x, y, z;
};
// Axis 0 is X and 1 is Y; any other number is taken as Z.
Quat aboutAxis(double angle, int axis)
{
  Quat q{std::cos(angle / 2), 0, 0, 0};
  (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(angle / 2);
  return q;
}
Quat operator*(const Quat& a, const Quat& b)
{
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
          a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
// The same rotation: equal up to the sign of the whole quaternion.
double distance(const Quat& a, const ov::projgeom::RotationQuaternion<double>& b)
{
  // q and -q describe the same rotation. A negative dot product means that b has the opposite
  // sign, so it is flipped before the components are compared.
  const double s = a.w * b.w() + a.x * b.x() + a.y * b.y() + a.z * b.z() < 0 ? -1.0 : 1.0;
  return std::fabs(a.w - s * b.w()) + std::fabs(a.x - s * b.x()) + std::fabs(a.y - s * b.y()) +
         std::fabs(a.z - s * b.z());
}

// Copies exactly twelve values: s must hold at least that many, and the record's state must
// already have its full dimension.
void setState(HeadTrackerData& record, const std::vector<double>& s)
{
  for (unsigned i = 0; i < 12; ++i)
    record.w_kalman_state[i] = s[i];
}

TEST(HeadTrackerData, ANewRecordHasItsDefaultsAndPredictsTheIdentity)
{
  const auto record = HeadTrackerData::create();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.get()) % 16, 0u);
  EXPECT_TRUE(record->imageTransformChain.isEmpty());
  EXPECT_TRUE(record->w_RT_h == dEuclidean3D());
  EXPECT_EQ(record->confidence, 0.0);
  EXPECT_FALSE(record->valid);
  EXPECT_EQ(record->stateId, 0);
  ASSERT_EQ(record->w_kalman_state.dim(), 12u);
  for (unsigned i = 0; i < 12; ++i)
    EXPECT_EQ(record->w_kalman_state[i], 0.0) << i;
  // With all rates at zero the time has no influence, and a zero state stands for the identity
  // pose, also for negative times.
  for (double dt : {-1.0, 0.0, 0.05, 10.0})
    EXPECT_TRUE(record->predictedw_RT_h(dt) == dEuclidean3D()) << dt;

  const HeadTrackerPack::SearchHints hints;
  EXPECT_TRUE(hints.w_RT_h == dEuclidean3D());
  EXPECT_FALSE(hints.poseValid);
}

TEST(HeadTrackerData, PredictionMovesEveryCoordinateByItsRate)
{
  struct Case
  {
    const char* what;
    std::vector<double> state;
    double dt;
    double angles[3];      // expected, radians about X, Y, Z
    double translation[3]; // expected
  };
  // Coordinate i is expected at state[i] + dt * state[i + 6]. In the first case x becomes 0.5 +
  // 0.05 * 100 = 5.5; in the third the Y angle becomes 0.2 - 0.1 * 2 = 0, and in the last, run
  // backwards, 0.2 + 0.1 * 2 = 0.4.
  const Case cases[] = {
      {"x velocity of 100 per second",
       {0.1, 0.2, 0.3, 0.5, -0.2, 0.8, 0, 0, 0, 100, 0, 0},
       0.05,
       {0.1, 0.2, 0.3},
       {5.5, -0.2, 0.8}},
      {"no rates: the same pose at any time",
       {0.4, -0.3, 0.2, 0.1, 0.2, 0.6, 0, 0, 0, 0, 0, 0},
       7.0,
       {0.4, -0.3, 0.2},
       {0.1, 0.2, 0.6}},
      {"rates about all three axes",
       {0.1, 0.2, 0.3, 0, 0, 1, 1.0, -2.0, 3.0, 0.1, 0.2, 0.3},
       0.1,
       {0.2, 0.0, 0.6},
       {0.01, 0.02, 1.03}},
      {"a negative time runs backwards",
       {0.1, 0.2, 0.3, 0, 0, 1, 1.0, -2.0, 3.0, 0.1, 0.2, 0.3},
       -0.1,
       {0.0, 0.4, 0.0},
       {-0.01, -0.02, 0.97}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadTrackerData record;
    setState(record, c.state);
    const dEuclidean3D pose = record.predictedw_RT_h(c.dt);
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(pose.translation()[k], c.translation[k], 1e-12) << k;
    // q_X(a0) q_Y(a1) q_Z(a2), and not the reverse product.
    const Quat xyz = aboutAxis(c.angles[0], 0) * aboutAxis(c.angles[1], 1) *
                     aboutAxis(c.angles[2], 2);
    // The product in reverse order serves as a counter-check that the test can tell the two
    // conventions apart.
    const Quat zyx = aboutAxis(c.angles[2], 2) * aboutAxis(c.angles[1], 1) *
                     aboutAxis(c.angles[0], 0);
    EXPECT_LT(distance(xyz, pose.rotation()), 1e-12);
    // Order matters only if the Z turn is combined with another one. The last case has the angles
    // 0, 0.4 and 0, a single turn for which both products are equal, so it is left out.
    if (std::fabs(c.angles[0]) + std::fabs(c.angles[1]) > 0.1 && c.angles[2] != 0) {
      EXPECT_GT(distance(zyx, pose.rotation()), 1e-3);
    }
  }
}

TEST(HeadTrackerData, PredictionStartsFromTheStateNotThePoseAndChangesNothing)
{
  HeadTrackerData record;
  // A unit quaternion, since 0.36 + 0.64 = 1, and far from the identity, so a prediction that
  // started from the held pose would show at once.
  const dEuclidean3D held(ov::projgeom::RotationQuaternion<double>(0.6, 0.8, 0.0, 0.0),
                          ov::vector::dVector3(1.0, 2.0, 3.0));
  record.w_RT_h = held;
  // Element 10 is the rate of the Y translation, so half a second at 2.0 gives a Y of 1.0 from a
  // state that is otherwise zero. These values are exact in binary, which allows comparison
  // without tolerance.
  record.w_kalman_state[10] = 2.0;
  const dEuclidean3D pose = record.predictedw_RT_h(0.5);
  EXPECT_TRUE(pose.rotation() == ov::projgeom::RotationQuaternion<double>());
  EXPECT_EQ(pose.translation(), ov::vector::dVector3(0.0, 1.0, 0.0));
  EXPECT_TRUE(record.w_RT_h == held);
  // The prediction is not written back: the rate is as it was, and the Y translation in element 4
  // has not advanced.
  EXPECT_EQ(record.w_kalman_state[10], 2.0);
  EXPECT_EQ(record.w_kalman_state[4], 0.0);
}

TEST(HeadTrackerData, AStateOfAnotherDimensionIsAFatalPrecondition)
{
  // One too few, one too many and none: a longer state is refused too, not cut down to its first
  // twelve elements.
  for (unsigned dim : {11u, 13u, 0u}) {
    SCOPED_TRACE(dim);
    HeadTrackerData record;
    record.w_kalman_state.resize(dim);
    try {
      record.predictedw_RT_h(0.1);
      ADD_FAILURE() << "no failure";
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.title(), "Fatal Error");
      EXPECT_EQ(error.message(), "Precondition failure: w_kalman_state.dim()==12");
      ASSERT_FALSE(error.trace().empty());
      EXPECT_EQ(error.trace().front().function(),
                "HeadTrackerPack::HeadTrackerData::predictedw_RT_h");
    }
  }
}

TEST(HeadTrackerData, RecordsAreMadeAndDroppedOnSeveralThreadsAtOnce)
{
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  // One counter per thread and no resizing while they run, so the threads need no lock; the
  // counters are read only after every join.
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread may still be starting.
    threads.emplace_back([t, &faults] {
      std::vector<std::shared_ptr<HeadTrackerData>> kept;
      for (int round = 0; round < kRounds; ++round) {
        auto record = HeadTrackerData::create();
        // Each record is marked with its thread and, twice over, with its round. Two live records
        // sharing storage would overwrite each other's marks.
        record->stateId = t;
        record->confidence = round;
        record->w_kalman_state[9] = round;
        kept.push_back(record);
        // Drop records in another order than they were made.
        if (kept.size() == 16) {
          // The records at even positions go first, leaving gaps between live neighbours; the
          // survivors must still carry their own marks. 2000 rounds make 125 such batches of 16,
          // with none left over.
          for (std::size_t i = 0; i < kept.size(); i += 2)
            kept[i].reset();
          for (const auto& r : kept)
            if (r && (r->stateId != t || r->w_kalman_state[9] != r->confidence))
              ++faults[static_cast<std::size_t>(t)];
          kept.clear();
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << t;
}

} // namespace head_tracker_data_test
