/*
 * Gives the process one random engine, seeded from the local clock when it is built, and lets
 * callers restart its sequence. The constructor takes no lock, but a later seed takes the mutex
 * that draws hold, so a restart cannot land inside another thread's draw sequence.
 */
#include "posekit/headmodel/BoostRNG.h"

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/Lock.h"

#include <chrono>
#include <ctime>

namespace HeadTrackerPack {

namespace {

// Microseconds since the local midnight.
std::uint32_t timeOfDaySeed()
{
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto micro =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const std::uint64_t day = (std::uint64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) *
                                1000000 +
                            static_cast<std::uint64_t>(micro);
  // A day has 86,400,000,000 microseconds, so the low 32 bits wrap about every 71.6 minutes:
  // 02:00:00 gives 7,200,000,000 - 4,294,967,296 = 2,905,032,704.
  return static_cast<std::uint32_t>(day);
}

} // namespace

BoostRNG::BoostRNG() : _engine(static_cast<boost::rand48::result_type>(timeOfDaySeed())) {}

BoostRNG& BoostRNG::instance()
{
  return Pattern::Singleton::SingletonHolder<BoostRNG, Pattern::Singleton::Default>::instance();
}

void BoostRNG::seed(std::uint32_t seed)
{
  ov::thread::Lock lock(_mutex);
  // boost::rand48's seed of a 32-bit value is srand48's: (seed << 16) | 0x330E.
  _engine.seed(static_cast<boost::rand48::result_type>(seed));
}

} // namespace HeadTrackerPack
