/*
 * Computes one bounded control step from its arguments alone; the only state carried between calls
 * is the caller's settled flag.
 */
#include "posekit/cameras/PdControlStep.h"

#include <algorithm>
#include <cmath>

namespace GainControllerPack {

float pdControlStep(float error, float errorRate, float current, float minimum, float maximum,
                    bool relative, float kp, float kd, float outerThreshold, float innerThreshold,
                    bool& settled)
{
  if (!settled && std::fabs(error) < innerThreshold)
    settled = true;
  if (settled && std::fabs(error) <= outerThreshold)
    return current;
  const float span = maximum - minimum;
  // A setting without a range has nowhere to move (and the relative scale would be 0/0).
  if (!(span > 0.0f))
    return current;
  float scale = 1.0f;
  // The floor of 0.001 lets a setting at its minimum rise again, where the scale would otherwise
  // be 0.
  if (relative)
    scale = std::max((current - minimum) / span, 0.001f);
  // With kp 0.5, kd 0, error 0.2, scale 1 and a range of 0 to 100, v is 0.1 and current 50 becomes
  // 40: a positive error lowers the setting.
  const float v = (kd * errorRate + kp * error) * scale;
  float next = current - v * span;
  next = std::max(next, minimum);
  next = std::min(next, maximum);
  settled = false;
  return next;
}

} // namespace GainControllerPack
