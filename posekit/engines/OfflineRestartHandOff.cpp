/*
 * Carries a restart, asked for while one frame is judged, over to a later frame.
 * RestartHandOffProcessor numbers the frames and holds each back until its predecessor has been
 * judged or a time limit passes; RestartJudgementMarker reports a frame's number when the frame
 * reaches it. OfflineRestartHandOff keeps the request and the numbers under one mutex and wakes
 * the waiting side. Switching off or closing ends the wait without a restart.
 */
#include "posekit/engines/OfflineRestartHandOff.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/VideoData.h"

#include <string>
#include <utility>

namespace ov::engine {

namespace {

/// The number the hand-off gave a frame, kept with the frame down the pipe.
struct HandOffNumber
{
  std::int64_t value = -1;
};

} // namespace

void OfflineRestartHandOff::setEnabled(bool on)
{
  ov::thread::Lock lock(&_mutex);
  _enabled = on;
  _asked = false;
  _restart_due = -1;
  _changed.notifyAll();
}

bool OfflineRestartHandOff::enabled() const
{
  ov::thread::Lock lock(&_mutex);
  return _enabled && !_closed;
}

bool OfflineRestartHandOff::takeRestartRequest()
{
  ov::thread::Lock lock(&_mutex);
  if (!_enabled || _closed)
    return false;
  _asked = true;
  return true;
}

// Ties a pending request to the frame just judged: after takeRestartRequest, judged(7) makes the
// restart due at 7 and lets restartAsked(7) through. Taking the larger number keeps a late, lower
// one from moving either mark back.
void OfflineRestartHandOff::judged(std::int64_t number)
{
  ov::thread::Lock lock(&_mutex);
  if (_asked && number > _restart_due)
    _restart_due = number;
  _asked = false;
  if (number > _last_judged)
    _last_judged = number;
  _changed.notifyAll();
}

bool OfflineRestartHandOff::restartAsked(std::int64_t previous)
{
  ov::thread::Lock lock(&_mutex);
  const auto ready = [&] { return !_enabled || _closed || _last_judged >= previous; };
  // A timeout leaves _restart_due alone, so a judgement that comes late can still give its restart
  // to a later frame.
  if (!_changed.timedWait(lock, _wait_limit_ms, ready)) {
    lock.unlock();
    Debug::logMessage("WARNING: the frame before was not judged in time; this one is handed no restart",
                      DEBUG_CODE_LOCATION);
    return false;
  }
  if (!_enabled || _closed || _restart_due < 0)
    return false;
  _restart_due = -1;
  return true;
}

void OfflineRestartHandOff::close()
{
  ov::thread::Lock lock(&_mutex);
  _closed = true;
  _changed.notifyAll();
}

void OfflineRestartHandOff::setWaitLimit(int milliseconds)
{
  DEBUG_PRECONDITION(milliseconds >= 0);
  ov::thread::Lock lock(&_mutex);
  _wait_limit_ms = milliseconds;
}

RestartJudgementMarker::RestartJudgementMarker(OfflineRestartHandOff& hand_off)
    : EndPointProcessor(1, "RestartJudgementMarker"), _hand_off(hand_off)
{
}

void RestartJudgementMarker::processData(Position current, Position /*oldest*/)
{
  const VideoPipePack::VideoData& item = **current;
  if (item.extraData().contains<HandOffNumber>())
    _hand_off.judged(item.extraData().get<HandOffNumber>().value);
}

RestartHandOffProcessor::RestartHandOffProcessor(VideoPipePack::VideoPipeInterface& pipe,
                                                 OfflineRestartHandOff& hand_off, std::function<bool()> wanted,
                                                 std::function<void()> restart)
    : VideoProcessor("RestartHandOffProcessor", pipe), _hand_off(hand_off), _wanted(std::move(wanted)),
      _restart(std::move(restart))
{
  active().set(true);
}

RestartHandOffProcessor::Item RestartHandOffProcessor::processVideoData(const Item& item)
{
  if (!item)
    return item;
  if (const bool on = _wanted(); on != _on) {
    _hand_off.setEnabled(on);
    _on = on;
    // Numbers keep counting across a switch, but the first frame after it waits for no
    // predecessor: the one before may carry no number.
    _previous = -1;
  }
  if (!_on)
    return item;
  if (_previous >= 0 && _hand_off.restartAsked(_previous))
    _restart();
  // With _next_number at 5, this frame gets 5 and the next one waits for judged(5).
  _previous = _next_number++;
  item->extraData().insert(HandOffNumber{_previous});
  return item;
}

} // namespace ov::engine
