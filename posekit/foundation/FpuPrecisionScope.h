#pragma once
// Holds the calling thread's x87 floating-point precision for a scope.
//
// Bound to one thread: the precision is per thread, so a scope changes and
// restores only the thread that made it. The precision is put back when the
// scope ends, also when an exception leaves it. On x86-64 only long double
// arithmetic follows the x87 precision (float and double run on SSE).

namespace ov::platform {

/// Significand widths of the x87 precision control.
enum FpuPrecision
{
  FPU_PRECISION_24 = 0,
  FPU_PRECISION_53 = 1,
  FPU_PRECISION_64 = 2,
};

class FpuPrecisionScope
{
public:
  /// Sets the requested precision when it differs from the current one.
  explicit FpuPrecisionScope(FpuPrecision requested);
  FpuPrecisionScope(const FpuPrecisionScope&) = delete;
  FpuPrecisionScope& operator=(const FpuPrecisionScope&) = delete;
  /// Restores the saved precision when the constructor changed it.
  ~FpuPrecisionScope();

  /// The precision in force when the scope was made.
  FpuPrecision savedPrecision() const { return m_saved; }
  bool changed() const { return m_changed; }

  /// The calling thread's current precision (the reserved x87 setting reads
  /// as 64-bit).
  static FpuPrecision currentPrecision();

private:
  FpuPrecision m_saved;
  bool m_changed;
};

} // namespace ov::platform
