#pragma once
// HeadTrackerPack::BoostRNG: the process-wide random generator of the RANSAC head pose
// estimators and the discretised pose matrix, a 48-bit linear congruential generator of the
// drand48 family. Created on first use, seeded as srand48 seeds from the local time of day
// in microseconds (truncated to 32 bits). Reseeded only by the tests and by a head tracking
// engine that starts a run taking every frame (an offline run), so that two such runs draw
// the same samples.
//
// Thread-safe: a draw sequence (one estimation's samples, one sample, one normal draw)
// holds the generator's lock for its whole length, so sequences of different threads never
// interleave.

#include "posekit/foundation/Mutex.h"

#include <boost/random/linear_congruential.hpp>

#include <cstdint>

namespace HeadTrackerPack {

class BoostRNG
{
public:
  BoostRNG();

  /// The process's generator.
  static BoostRNG& instance();

  /// The engine; use it only while holding mutex().
  boost::rand48& engine() noexcept { return _engine; }
  ov::thread::Mutex& mutex() noexcept { return _mutex; }

  /// Seeds as srand48(seed) does: state = seed × 2^16 + 0x330E. For runs that must repeat.
  void seed(std::uint32_t seed);

private:
  ov::thread::Mutex _mutex;
  boost::rand48 _engine;
};

} // namespace HeadTrackerPack
