#pragma once
// One step of a proportional-derivative law on a bounded setting, with a dead
// band with hysteresis: once |error| falls below the inner threshold the value
// is held (settled) until |error| exceeds the outer one.

namespace GainControllerPack {

/// The new value: current − (kd·errorRate + kp·error)·scale·(maximum − minimum), clamped to
/// [minimum, maximum]; scale is 1, or with relative set (current − minimum)/(maximum −
/// minimum) but at least 0.001. While settled and |error| ≤ outerThreshold, current itself.
/// A range that is empty (maximum not above minimum) gives current. settled is the caller's
/// state between steps.
float pdControlStep(float error, float errorRate, float current, float minimum, float maximum,
                    bool relative, float kp, float kd, float outerThreshold, float innerThreshold,
                    bool& settled);

} // namespace GainControllerPack
