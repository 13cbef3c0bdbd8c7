#include "posekit/engines/EODListener.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/foundation/Lock.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>

namespace ov::engine {

namespace {

/// Releases the caller's engine lock for a scope and takes it again at its end.
class EngineLockRelease
{
public:
  explicit EngineLockRelease(ov::thread::Lock& lock) : _lock(lock)
  {
    _lock.checkLockedOnce();
    _lock.unlock();
  }
  EngineLockRelease(const EngineLockRelease&) = delete;
  EngineLockRelease& operator=(const EngineLockRelease&) = delete;
  ~EngineLockRelease() { _lock.lock(); }

private:
  ov::thread::Lock& _lock;
};

} // namespace

EODListener::EODListener()
    : EndPointProcessor(1, "EODListener"), signal(std::make_shared<OutputSignal>())
{
}

EODListener::~EODListener()
{
  ov::thread::Lock lock(&_mutex);
  clearAndWake();
}

void EODListener::clearAndWake()
{
  _latestResult = EODAndImage();
  _highestFrame = -1;
  ++_resetCount;
  ++_wakeCount;
  _waitCondition.notifyAll();
}

void EODListener::reset()
{
  ov::thread::Lock lock(&_mutex);
  clearAndWake();
}

void EODListener::processData(Position current, Position /*oldest*/)
{
  ov::thread::Lock lock(&_mutex);
  const VideoPipePack::VideoData& data = **current;
  // A pipe whose threads release the frames before the end point hands over no image.
  if (data.holdsVideoFrame(0))
    _latestResult.image = data.videoFrame(0).sourceImage().sourceImage();
  else
    _latestResult.image.reset();
  if (std::shared_ptr<ov::eod::EngineOutputData> record = data.engineOutputData())
    _latestResult.outputData = std::move(record);
  // The slots get their own copy (two counts), so one that resets the listener
  // on this thread does not change the result under the others.
  const EODAndImage result = _latestResult;
  _highestFrame = std::max<std::int64_t>(_highestFrame, data.frameNumber);
  signal->send(result);
  ++_wakeCount;
  _waitCondition.notifyAll();
}

std::shared_ptr<ov::eod::EngineOutputData> EODListener::latest()
{
  ov::thread::Lock lock(&_mutex);
  return _latestResult.outputData;
}

bool EODListener::waitNext(EODAndImage& out, ov::thread::Lock& engine_lock, std::int32_t timeout_ms)
{
  // Held for the whole wait: the last other owner dropped meanwhile cannot end the
  // listener under a waiter.
  const std::shared_ptr<EODListener> keep = weak_from_this().lock();
  if (timeout_ms <= 0) {
    ov::thread::Lock lock(&_mutex);
    out = _latestResult;
    return true;
  }
  std::uint64_t seen = 0;
  {
    ov::thread::Lock lock(&_mutex);
    seen = _wakeCount;
  }
  // The engine's lock is released before the listener's is taken for the wait, so the
  // lock order (engine, then listener) holds; the wait itself is under the listener's
  // lock, the one processData wakes under, so no wake-up is lost between the look at
  // the count and the wait.
  const EngineLockRelease release(engine_lock);
  ov::thread::Lock lock(&_mutex);
  if (!_waitCondition.timedWait(lock, timeout_ms, [&] { return _wakeCount != seen; }))
    return false;
  out = _latestResult;
  return true;
}

bool EODListener::waitForFrame(std::int64_t number, std::int32_t timeout_ms)
{
  const std::shared_ptr<EODListener> keep = weak_from_this().lock();
  ov::thread::Lock lock(&_mutex);
  const std::uint64_t resets_seen = _resetCount;
  _waitCondition.timedWait(lock, timeout_ms,
                           [&] { return _highestFrame >= number || _resetCount != resets_seen; });
  return _highestFrame >= number && _resetCount == resets_seen;
}

} // namespace ov::engine
