#pragma once
// The source and destination policies of the video pipe's threads.
//
// Sources: DataMakerSourcePolicy asks the pipe's data maker for each item;
// BufferSourcePolicy pops it from an input FIFO that the thread before fills.
// Destinations: NextDestinationPolicy hands the item to the next thread;
// EndPointDestinationPolicy to the pipe's end point. A destination can
// release the item's camera frames before the hand-over (the end point's
// does so by default), so items waiting downstream hold no camera buffers.
//
// The operations that need a partner (data maker, next thread, end point)
// fail "NULL pointer detected" while it is not set.

#include "posekit/foundation/ThreadFifo.h"

#include <atomic>
#include <memory>

namespace VideoPipePack {

class VideoData;

namespace Private {

class VideoDataMaker;
class VideoPipeEndPoint;
class VideoPipeThreadInterface;

using VideoDataHandle = std::shared_ptr<VideoData>;

class DataMakerSourcePolicy
{
public:
  virtual ~DataMakerSourcePolicy() = default;

  void setDataMaker(VideoDataMaker* maker) { _maker = maker; }
  VideoDataMaker* dataMaker() const { return _maker; }

  /// The data maker's resetStartTime.
  void setUpDataSource();
  void setDataSourceEnabled(bool enabled);
  void cleanUpDataSource() {}
  /// Refuses further items after a processor failed; nothing to close here.
  void closeDataSource() {}
  /// The data maker's next item; buffered 0.
  void getVideoData(VideoDataHandle& item, int& buffered, bool all_frames_required);
  /// - fatal "Not implemented".
  void sourceInputData(const VideoDataHandle& item);
  int sourceBufferedCount() const { return 0; }

private:
  VideoDataMaker& maker() const;

  VideoDataMaker* _maker = nullptr;
};

class BufferSourcePolicy
{
public:
  using Fifo = Container::ThreadFifo<VideoDataHandle>;
  static constexpr int kWaitMs = 2147483647;

  /// FIFO closed, capacity 8, policy DropOldest; default full policy DropOldest.
  BufferSourcePolicy() : _fifo(false, 8, Fifo::DropOldest) {}
  virtual ~BufferSourcePolicy() = default;

  Fifo& fifo() { return _fifo; }
  const Fifo& fifo() const { return _fifo; }
  int defaultFullPolicy() const { return _defaultFullPolicy.load(std::memory_order_relaxed); }
  void setDefaultFullPolicy(int policy) { _defaultFullPolicy.store(policy, std::memory_order_relaxed); }

  void setUpDataSource() { _fifo.open(); }
  void setDataSourceEnabled(bool) {}
  void cleanUpDataSource() { _fifo.close(); }
  /// Closes the FIFO at once: the thread before's pushes then fail and release their frames.
  void closeDataSource() { _fifo.close(); }
  /// Sets the FIFO's policy to WaitForRoom when all frames are required (else the default),
  /// then pops; the item stays empty when the FIFO closed.
  void getVideoData(VideoDataHandle& item, int& buffered, bool all_frames_required);
  /// Pushes with the FIFO's policy; a refused item's camera frames are released at once.
  void sourceInputData(const VideoDataHandle& item);
  int sourceBufferedCount() const { return int(_fifo.size()); }

private:
  std::atomic<int> _defaultFullPolicy{Fifo::DropOldest};
  Fifo _fifo;
};

class NextDestinationPolicy
{
public:
  virtual ~NextDestinationPolicy() = default;

  void setNext(VideoPipeThreadInterface* thread) { _next.store(thread); }
  VideoPipeThreadInterface* next() const { return _next.load(); }
  void setReleaseVideoFrames(bool release) { _release.store(release); }
  bool releasesVideoFrames() const { return _release.load(); }

  void setUpDataDestination() {}
  void setDataDestinationEnabled(bool) {}
  void cleanUpDataDestination() {}
  /// Releases the frames when this thread releases them, or when the next thread has no
  /// processors and releases them; then the next thread's inputData.
  void pushToDestination(const VideoDataHandle& item);

private:
  std::atomic<VideoPipeThreadInterface*> _next{nullptr};
  std::atomic<bool> _release{false};
};

class EndPointDestinationPolicy
{
public:
  virtual ~EndPointDestinationPolicy() = default;

  void setEndPoint(VideoPipeEndPoint* end_point) { _endPoint = end_point; }
  VideoPipeEndPoint* endPoint() const { return _endPoint; }
  /// - fatal "Not implemented".
  void setNext(VideoPipeThreadInterface* thread);
  VideoPipeThreadInterface* next() const { return nullptr; }
  void setReleaseVideoFrames(bool release) { _release.store(release); }
  bool releasesVideoFrames() const { return _release.load(); }

  /// The end point's setUp, setEnabled and cleanUp.
  void setUpDataDestination();
  void setDataDestinationEnabled(bool enabled);
  void cleanUpDataDestination();
  /// Releases the frames (by default), then the end point's inputData.
  void pushToDestination(const VideoDataHandle& item);

private:
  VideoPipeEndPoint& endPointRef() const;

  VideoPipeEndPoint* _endPoint = nullptr;
  std::atomic<bool> _release{true};
};

} // namespace Private
} // namespace VideoPipePack
