#pragma once
// VideoPipePack::DisplayProcessor: the video processor that shows the pipe's
// images in video displays. Any number of displays register with their
// traits (camera, divisor, mirror, overlay layers, frame-number text); the
// displays are not owned.
//
// Modes: IDLE shows nothing; RUNNING updates the displays on every item;
// PAUSED keeps the displays as they are and holds the camera images of the
// item at which the pause took effect (pausedImage). No mode holds items
// back or changes them.
//
//   processor.setMode(DisplayProcessor::RUNNING);
//   if (processor.setMode(DisplayProcessor::PAUSED))   // waits for the next item
//     save(processor.pausedImage(0));
//   processor.resume();
//
// Threading: processVideoData runs on the pipe thread under the processor's
// recursive lock; registration, traits and mode changes take the same lock
// from any thread, so a display never changes during an update.
// pauseAndWait waits without the lock: never call it holding the lock.

#include "posekit/diagnostics/ParamInt.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/ImageDisplayTraits.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace VideoPipePack {

class DisplayInterface;

class DisplayProcessor : public VideoProcessor
{
public:
  enum Mode { IDLE = 0, RUNNING = 1, PAUSED = 2 };
  using ImagePtr = std::shared_ptr<const ov::image::ImageBase>;

  /// Name "DisplayProcessor", IDLE, no displays, one empty paused image per camera of the pipe.
  explicit DisplayProcessor(VideoPipeInterface& pipe);
  /// Tells every display removedFromDisplayProcessor; failures are logged as warnings.
  ~DisplayProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// Tells the display addedToDisplayProcessor (which refuses a display of another processor),
  /// then registers it with the traits, replacing its earlier traits.
  /// - fatal "NULL pointer detected"; requires "traits.frameDivisor >= 1".
  void addDisplay(DisplayInterface* display, const RawImageDisplayTraits& traits);
  /// Unregisters the display and tells it removedFromDisplayProcessor; an unknown display only
  /// logs the warning "Could not find VideoDisplay to remove".
  void removeDisplay(DisplayInterface* display);
  /// - fatal "VideoDisplay not registered with DisplayProcessor"; requires
  ///   "traits.frameDivisor >= 1".
  void setDisplayTraits(DisplayInterface* display, const RawImageDisplayTraits& traits);
  /// - fatal "VideoDisplay not registered with DisplayProcessor".
  int frameDivisor(DisplayInterface* display) const;

  /// PAUSED: pauseAndWait (fatal "Cannot change from IDLE to PAUSED mode" in IDLE). Any other
  /// mode: set it and drop the paused images. True when the processor is in that mode after.
  /// - requires "mode >= IDLE && mode <= PAUSED".
  virtual bool setMode(int mode);
  /// When active and RUNNING: asks the pipe thread to pause at the next item and waits until
  /// it has stored that item's images, at most 1000 ms. On time-out the request is withdrawn,
  /// the mode stays RUNNING, a warning is logged and the result is false. In any other state
  /// nothing happens; true when paused.
  virtual bool pauseAndWait();
  /// When active and PAUSED: RUNNING again; the paused images stay.
  virtual void resume();
  /// The image of that camera stored at the last pause (empty when none).
  /// - std::out_of_range "invalid vector<T> subscript" outside the cameras.
  virtual ImagePtr pausedImage(int camera_index) const;

  int mode() const noexcept { return _mode.load(std::memory_order_acquire); }

  /// Line width given to every display before each update (1 to 5).
  Property::ParamInt globalPenWidth;

protected:
  /// Makes every display replace its image by a private copy, so that none holds a frame.
  void stopProcessor() override;
  Item processVideoData(const Item& item) override;

private:
  struct DisplayRecord
  {
    RawImageDisplayTraits traits;
    DisplayInterface* display = nullptr;
  };

  DisplayRecord& findDisplayInfo(DisplayInterface* display);
  const DisplayRecord& findDisplayInfo(DisplayInterface* display) const;
  void updateDisplay(const DisplayRecord& record, const Item& item);
  void storePausedImages(const VideoData& item);

  mutable ov::thread::Mutex _mutex;
  std::map<DisplayInterface*, DisplayRecord> _displays;
  std::vector<ImagePtr> _pausedImages;
  std::atomic<int> _mode{IDLE};
  bool _destroying = false;

  // The pause hand-over: the caller waits on _pauseServed, which the pipe thread sets when it
  // has paused. _pauseRequested is read and written under the processor's lock.
  bool _pauseRequested = false;
  std::mutex _pauseMutex;
  std::condition_variable _pauseCondition;
  bool _pauseServed = false;
};

} // namespace VideoPipePack
