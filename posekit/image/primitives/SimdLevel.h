#pragma once
// The vector instruction level of the image primitives that have SIMD
// variants: chosen once from the processor features the foundation detects,
// and passed to each such primitive so that tests can run every variant.
// Every variant gives the same bits as the scalar reference. The levels are
// ordered: a level includes the ones below it.

namespace ov::image::primitives {

enum class SimdLevel {
  kScalar, ///< the plain C++ reference
  kSse2,   ///< 128-bit SSE2 (built only for x86 targets)
  kSsse3,  ///< SSE2 and SSSE3's byte shuffles (code built for SSSE3 alone)
  kAvx2,   ///< the levels below and AVX2's 256-bit lanes (code built for AVX2 alone)
};

/// The highest level this build and this processor both have; read once, thread-safe. kScalar
/// while a ForceScalarSimdLevel is alive.
SimdLevel simdLevel();

/// Whether this build and this processor can run level.
bool hasSimdLevel(SimdLevel level);

/// While alive, simdLevel() gives kScalar on every thread, so that tests reach the portable
/// paths of the operations that ask it. May nest.
class ForceScalarSimdLevel
{
public:
  ForceScalarSimdLevel() noexcept;
  ~ForceScalarSimdLevel();
  ForceScalarSimdLevel(const ForceScalarSimdLevel&) = delete;
  ForceScalarSimdLevel& operator=(const ForceScalarSimdLevel&) = delete;
};

} // namespace ov::image::primitives
