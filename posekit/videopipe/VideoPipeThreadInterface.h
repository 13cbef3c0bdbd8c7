#pragma once
// VideoPipePack::Private::VideoPipeThreadInterface: one worker thread of a
// video pipe. It takes one item at a time from its source (the data maker or
// an input FIFO filled by the thread before it), runs its ordered list of
// processors on it, times each of them, and hands the item to its
// destination (the next thread or the end point). VideoPipeThread builds it
// over a source and a destination policy; the configuration makes and links
// the threads.

#include "posekit/diagnostics/CleanThread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace VideoPipePack {

class VideoData;
class VideoProcessor;

namespace Private {

class VideoPipeThreadInterface : public Thread::CleanThread
{
public:
  using Item = std::shared_ptr<VideoData>;
  using ProcessorList = std::vector<VideoProcessor*>;

  explicit VideoPipeThreadInterface(const std::string& name) : CleanThread(name) {}

  /// Starts the worker and, unlike the base's start, returns only once its set-up has
  /// finished (or its loop ended), so that the thread before never pushes into a FIFO
  /// that is still closed. Bounded by the base's start limit.
  bool start();

  /// - fatal "Thread must not be running when adding processors".
  virtual void addProcessor(VideoProcessor* processor) = 0;
  /// Inserts before next_processor; only on a stopped thread.
  /// - fatal "Could not find next_processor".
  virtual void insertProcessor(VideoProcessor* processor, VideoProcessor* next_processor) = 0;
  /// Removes every occurrence.
  /// - fatal "Thread must not be running when removing processors".
  virtual void removeProcessor(VideoProcessor* processor) = 0;
  virtual ProcessorList processors() const = 0;
  virtual int numProcessors() const = 0;
  virtual bool hasProcessor(const VideoProcessor* processor) const = 0;
  /// The following thread; a thread that feeds the end point fails "Not implemented".
  virtual void setNext(VideoPipeThreadInterface* thread) = 0;
  virtual VideoPipeThreadInterface* next() const = 0;
  /// Whether the item's camera frames are released before the hand-over.
  virtual void setReleaseVideoFrames(bool release) = 0;
  virtual bool releasesVideoFrames() const = 0;
  /// An item from the thread before; a data-maker thread fails "Not implemented".
  virtual void inputData(const Item& item) = 0;
  /// Items waiting in the input FIFO (0 for a data-maker thread).
  virtual int bufferedCount() const = 0;
  /// The filtered rate of completed items (Hz), 0 until the first one.
  virtual float processingRate() const = 0;
  /// The thread's and its processors' timing; empty outside set-up .. stop.
  virtual std::string timingReport() const = 0;

protected:
  /// Set by the worker at the end of its set-up, cleared by stop.
  void setSetUpDone(bool done) { _setUpDone.store(done); }

private:
  std::atomic<bool> _setUpDone{false};
};

} // namespace Private
} // namespace VideoPipePack
