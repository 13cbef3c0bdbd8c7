#pragma once
// The vector instruction level of the image primitives that have SIMD
// variants: chosen once from the processor features the foundation detects,
// and passed to each such primitive so that tests can run every variant.
// Every variant gives the same bits as the scalar reference.

namespace ov::image::primitives {

enum class SimdLevel {
  kScalar, ///< the plain C++ reference
  kSse2,   ///< 128-bit SSE2 (built only for x86 targets)
};

/// The highest level this build and this processor both have; read once, thread-safe.
SimdLevel simdLevel();

/// Whether this build and this processor can run level.
bool hasSimdLevel(SimdLevel level);

} // namespace ov::image::primitives
