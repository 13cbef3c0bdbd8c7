#pragma once
// Whether a CUDA device can be used by this process. This build carries no
// CUDA runtime, so the answer is false; tests replace it with a fixed answer
// through ScopedCudaSupportAnswer to exercise the callers' GPU paths.
//
// Thread-safe: the answer is an atomic; an override is meant for one test at
// a time.

namespace platform::gpu {

/// True when a CUDA device is usable (the override's answer while one is active).
bool cudaIsSupported() noexcept;

/// Makes cudaIsSupported() answer `supported` until destroyed; nests.
class ScopedCudaSupportAnswer
{
public:
  explicit ScopedCudaSupportAnswer(bool supported) noexcept;
  ~ScopedCudaSupportAnswer();
  ScopedCudaSupportAnswer(const ScopedCudaSupportAnswer&) = delete;
  ScopedCudaSupportAnswer& operator=(const ScopedCudaSupportAnswer&) = delete;

private:
  int _previous;
};

} // namespace platform::gpu
