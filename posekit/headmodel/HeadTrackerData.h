#pragma once
// HeadTrackerPack::HeadTrackerData: the head tracker's result for one frame:
// the head pose, the image geometry it refers to, whether it counts as a
// tracked pose, the state that produced it, the tracking confidence and a
// motion state from which the pose is extrapolated a short time ahead.
//
// w_kalman_state, twelve elements:
// - 0, 1, 2: the rotation of w_RT_h as Euler angles (radians) about X, Y, Z
//   in the order XYZ (0x012);
// - 3, 4, 5: the translation of w_RT_h;
// - 6 to 11: the rates of elements 0 to 5, per second.
// A record made without motion information keeps its twelve zeros.
//
// Records are shared, never copied: `create` makes one whose memory comes
// from a process-wide pool of blocks of the record's size (the class's own
// operator new and delete), so that making one per frame costs no heap call.
//
// Threading: a plain record without a lock. The pool is thread-safe, so
// records may be made and dropped on any thread; one record is written by
// one thread at a time and read once handed on.

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace HeadTrackerPack {

class HeadTrackerData
{
public:
  /// Every field at its default; w_kalman_state twelve zeros.
  HeadTrackerData();
  HeadTrackerData(const HeadTrackerData&) = delete;
  HeadTrackerData& operator=(const HeadTrackerData&) = delete;
  ~HeadTrackerData();

  /// A new record in the pool.
  static std::shared_ptr<HeadTrackerData> create();

  /// The pose dt seconds after the state's: each angle and each translation
  /// moved linearly by its rate (constant rates about the fixed axes), the
  /// rotation the product q_X(a0) q_Y(a1) q_Z(a2). Built from the identity;
  /// w_RT_h is not read and nothing changes. A negative dt extrapolates back.
  /// - requires: "w_kalman_state.dim()==12" (Debug::FatalProgramError).
  ov::projgeom::dEuclidean3D predictedw_RT_h(double dt) const;

  /// Blocks of the pool.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* block) noexcept;

  /// The chain (world to camera to pixels) of the frame's image.
  ov::image::coords::ImageTransformChain imageTransformChain;
  /// Head to world.
  ov::projgeom::dEuclidean3D w_RT_h;
  double confidence = 0.0;
  /// The pose is a tracked head pose that may be reported.
  bool valid = false;
  ov::vector::dVector w_kalman_state;
  /// The head tracker state reported for the frame (2 AUTO_INIT, 3 SEARCH,
  /// 4 TRACK).
  std::int32_t stateId = 0;
};

} // namespace HeadTrackerPack
