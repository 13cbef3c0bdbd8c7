/*
 * Turns head poses into x-offset and pitch for the display controller. onHeadPose copies the
 * library's struct, and handleHeadPose scales it to millimetres, judges it, updates the stored
 * head and offsets under _headMutex and then calls RefreshData with the current window record.
 * Whether the previous pose was lost decides how strictly the next one is judged. A rejected pose
 * still causes a refresh, and the two mutexes are not held at the same time.
 */
#include "viewhub/CVXManifoldsEntry.h"

#include "vxcontrolic.h"

#include <cmath>

namespace viewhub {
namespace {

// The acceptance window, widened by k = -0.5 while tracked and narrowed by
// k = +0.5 while lost. Compared in double with the constants as written.
bool accepted(const HeadPoseSample& pose, float x, float z, bool lost) noexcept
{
  // Tracked, z may run from 380 to 1032.5 with a ratio up to 0.3875; lost, only from 420 to 967.5
  // and up to 0.3725. A head at z = 400 thus keeps being tracked but cannot start it, which stops
  // flicker at the edge.
  const double k = lost ? 0.5 : -0.5;
  if (pose.confidence == 0)
    return false;
  if (z < 400 + 40 * k || z > 1000 - 65 * k)
    return false;
  if (std::fabs(double(pose.rotation[2])) > 0.4 - 0.1 * k)
    return false;
  // A NaN depth slips through the range test above, but it makes this ratio NaN, and the <= below
  // then rejects the pose.
  const float lateral = x / z;
  return std::fabs(double(lateral)) <= 0.38 - 0.015 * k;
}

} // namespace

void CVXManifoldsEntry::onHeadPose(void* user_data, ovEngineHeadPoseData head_pose,
                                   ovCameraVideoFrame)
{
  HeadPoseSample pose;
  pose.position[0] = head_pose.head_pos.x;
  pose.position[1] = head_pose.head_pos.y;
  pose.position[2] = head_pose.head_pos.z;
  pose.rotation[0] = head_pose.head_rot.x;
  pose.rotation[1] = head_pose.head_rot.y;
  pose.rotation[2] = head_pose.head_rot.z;
  pose.confidence = head_pose.confidence;
  // The cast is unchecked: user_data must be the CVXManifoldsEntry pointer given at registration.
  static_cast<CVXManifoldsEntry*>(user_data)->handleHeadPose(pose);
}

void CVXManifoldsEntry::handleHeadPose(const HeadPoseSample& pose) noexcept
{
  if (_shutdownStarted.load())
    return;
  const float x = pose.position[0] * 1000.0f;
  const float y = pose.position[1] * 1000.0f;
  const float z = pose.position[2] * 1000.0f;

  bool lost = _lost.load();
  DisplayOffsets sent;
  {
    std::lock_guard lock(_headMutex);
    const float xoffadd = _xoffAdd.load();
    // The work is done on copies, so a result that is not finite leaves _head and _offsets as they
    // were.
    StoredHead head = _head;
    DisplayOffsets next = _offsets;
    bool usable = false;
    if (accepted(pose, x, z, lost)) {
      head.position[0] = x;
      head.position[1] = y;
      head.position[2] = z;
      for (int i = 0; i < 3; ++i)
        head.rotation[i] = pose.rotation[i];
      next = computeDisplayOffsets(x, y, z, _constants, xoffadd);
      usable = true;
    } else if (_fixedPoint.load()) {
      // The fixed point stands for a head centred at 600 mm. It keeps the last accepted rotation
      // and counts as tracked, so the next real pose is judged by the wider window.
      head.position[0] = 0;
      head.position[1] = 0;
      head.position[2] = 600;
      next = computeDisplayOffsets(0, 0, 600, _constants, xoffadd);
      usable = true;
    }
    // Offsets that are not finite (A = 0, or F at the head's depth) would
    // throw the optics about: such a pose counts as lost, and the last finite
    // offsets go out again.
    if (usable && std::isfinite(next.xoff) && std::isfinite(next.pitch)) {
      _head = head;
      _offsets = next;
      lost = false;
    } else {
      // The stored head keeps the last accepted pose, in millimetres.
      lost = true;
    }
    // Copied out so that RefreshData runs without the lock; while it blocks, storedHead and
    // lastOffsets still answer.
    sent = _offsets;
  }
  _lost.store(lost);

  const WindowRecord window = windowRecord();
  const int result = RefreshData(sent.xoff, sent.pitch, window.left, window.top, window.right,
                                 window.bottom, lost, window.format, _eco.load());
  _lastRefreshResult.store(result);
}

void CVXManifoldsEntry::setDisplayConstants(const DisplayConstants& constants,
                                            DisplayOffsets initial) noexcept
{
  // The pose path reads the constants under this same lock, so no pose is computed from a
  // half-written set.
  std::lock_guard lock(_headMutex);
  _constants = constants;
  _offsets = initial;
}

DisplayConstants CVXManifoldsEntry::displayConstants() const noexcept
{
  std::lock_guard lock(_headMutex);
  return _constants;
}

void CVXManifoldsEntry::setWindowRecord(const WindowRecord& window) noexcept
{
  std::lock_guard lock(_windowMutex);
  _window = window;
}

WindowRecord CVXManifoldsEntry::windowRecord() const noexcept
{
  std::lock_guard lock(_windowMutex);
  return _window;
}

StoredHead CVXManifoldsEntry::storedHead() const noexcept
{
  std::lock_guard lock(_headMutex);
  return _head;
}

DisplayOffsets CVXManifoldsEntry::lastOffsets() const noexcept
{
  std::lock_guard lock(_headMutex);
  return _offsets;
}

} // namespace viewhub
