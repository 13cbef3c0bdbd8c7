/*
 * Compares two runs of the detector result by result and reports the first difference as a gtest
 * assertion result. Fields are compared with == and no tolerance, so runs that differ only by
 * rounding count as different. Lists are compared by index: the same results in another order fail
 * too. The comparisons nest, from a list of frame results to one frame to one raw result, and each
 * level appends its index to the message from below.
 */
#pragma once
// Field-by-field comparison of the level-0 detector's frame results and face
// results, for the tests that run one search at several thread counts.

#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov::facedetection::test {

// The message gives only the two positions, so when it shows the same point twice, one of the
// other fields differs.
inline ::testing::AssertionResult sameRawResult(const ov_ks_fsv2::facedetector::RawResult& a,
                                                const ov_ks_fsv2::facedetector::RawResult& b)
{
  const bool same = a.x == b.x && a.y == b.y && a.window_corners == b.window_corners &&
                    a.z == b.z && a.roll == b.roll && a.response_label == b.response_label &&
                    a.rotation == b.rotation && a.translation == b.translation &&
                    a.label == b.label && a.face_count == b.face_count;
  if (same)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "raw results at (" << a.x << ", " << a.y << ") and ("
                                       << b.x << ", " << b.y << ") differ";
}

inline ::testing::AssertionResult sameFrameResults(const ov_ks_fsv2::facedetector::FrameResult& a,
                                                   const ov_ks_fsv2::facedetector::FrameResult& b)
{
  // Equal counts are settled here, before the loop below indexes both lists by one i. The message
  // prints counts only; if they all agree, the time or the contents of the search areas differ.
  if (!(a.time == b.time) || a.number_of_groups != b.number_of_groups ||
      a.search_areas != b.search_areas || a.raw_results.size() != b.raw_results.size())
    return ::testing::AssertionFailure()
           << "frame results differ: " << a.raw_results.size() << " and " << b.raw_results.size()
           << " raw results, " << a.number_of_groups << " and " << b.number_of_groups << " groups, "
           << a.search_areas.size() << " and " << b.search_areas.size() << " search areas";
  // Stops at the first raw result that differs and adds its index to that result's message.
  for (std::size_t i = 0; i < a.raw_results.size(); ++i)
    if (auto same = sameRawResult(a.raw_results[i], b.raw_results[i]); !same)
      return same << " (raw result " << i << ")";
  return ::testing::AssertionSuccess();
}

// The same for whole runs, one frame result after another. A difference deep inside reads from the
// inside out, ending for example in "(raw result 4) (frame result 2)".
inline ::testing::AssertionResult
sameFrameResults(const std::vector<ov_ks_fsv2::facedetector::FrameResult>& a,
                 const std::vector<ov_ks_fsv2::facedetector::FrameResult>& b)
{
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " and " << b.size() << " frame results";
  for (std::size_t i = 0; i < a.size(); ++i)
    if (auto same = sameFrameResults(a[i], b[i]); !same)
      return same << " (frame result " << i << ")";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult
sameFaceResults(const std::vector<ov_ks_fsv2::facedetector::FaceResult>& a,
                const std::vector<ov_ks_fsv2::facedetector::FaceResult>& b)
{
  // Has to come before the loop, which reads b at the indices of a.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " and " << b.size() << " face results";
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& p = a[i];
    const auto& q = b[i];
    const auto& m = p.motion_model;
    const auto& n = q.motion_model;
    // Runs on frames of their own compare the frames by up time.
    const bool same_frame =
        p.frame == q.frame || (p.frame && q.frame && p.frame->upTime() == q.frame->upTime());
    // Two null frames count as the same frame, while a null one against a set one does not, and
    // neither case reads an up time. The motion models are compared member by member, through m
    // and n.
    const bool same = p.pose == q.pose && same_frame && p.face_count == q.face_count &&
                      p.raw_result_count == q.raw_result_count && p.trail == q.trail &&
                      m.t0 == n.t0 && m.reference_rotation == n.reference_rotation && m.x == n.x &&
                      m.y == n.y && m.log_z == n.log_z && m.roll == n.roll &&
                      p.raw_response_count == q.raw_response_count && p.confidence == q.confidence;
    // Only the index and the face counts are printed; equal counts mean that another of the fields
    // above differs.
    if (!same)
      return ::testing::AssertionFailure() << "face results " << i << " differ (face counts "
                                           << p.face_count << " and " << q.face_count << ")";
  }
  return ::testing::AssertionSuccess();
}

} // namespace ov::facedetection::test
