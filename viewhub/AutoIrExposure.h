#pragma once
// The automatic infrared exposure of the 3D camera: every 1.5 s of sample
// time, the mean brightness of a frame picks one of three infrared levels.

#include <cstdint>
#include <functional>

namespace viewhub {

/// Picks the infrared level from the frames' brightness.
///
/// Levels 90, 50 and 1 for a mean of at most 40, at most 120, and above. A
/// change is applied only between the darkest and the brightest (index 0 and
/// 2); the middle level, once set, stays for the run. The first evaluation
/// always sets a level. Once the setter answers -50 (the camera is gone), the
/// controller is off for the rest of the run.
///
/// Bound to one thread (the capture thread); the setter is called on it.
class AutoIrExposure
{
public:
  /// Sets the camera's infrared level; answers -50 when the camera is gone.
  using Setter = std::function<int(unsigned level)>;

  /// The 3D camera control library's Camera_SetIR_value.
  static Setter cameraSetter();

  explicit AutoIrExposure(Setter setter = cameraSetter());

  /// Back to the state of a new run.
  void reset() noexcept;

  /// One frame: plane is its first plane, code its image code, step the bytes
  /// from row to row; sampleTime in 100-ns units.
  void update(const std::uint8_t* plane, std::int32_t code, int width, int height, int step,
              std::int64_t sampleTime);

  bool enabled() const noexcept { return _enabled; }
  /// -2 before the first evaluation, then 0, 1 or 2.
  int levelIndex() const noexcept { return _current; }

  /// The brightness sum: per pixel S = floor(0.59 G + 0.11 B + 0.30 R + S) for
  /// the RGB codes, the luma bytes for YUY2, 0 for every other code. Summed
  /// in double, exact to 2^53, so a full frame loses no unit.
  static std::int64_t brightnessSum(const std::uint8_t* plane, std::int32_t code, int width,
                                    int height, int step) noexcept;

  /// Sample time between evaluations (100-ns units).
  static constexpr std::int64_t kPeriod = 15'000'000;

private:
  Setter _setter;
  bool _enabled = true;
  std::int64_t _last = 0;
  int _current = -2;
};

} // namespace viewhub
