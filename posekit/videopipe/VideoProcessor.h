#pragma once
// VideoPipePack::VideoProcessor: the base of the per-frame processors that
// run on the pipe's processor threads and see every item once, in the order
// of their thread's list (trackers, filters, display and recording).
//
// Two switches, named bool properties that panels and engines see: "Enabled",
// the user's, and "Active", true while the processor's thread runs it. An
// active processor marks each item's engine state record processed (1) and
// hands the item to processVideoData; an inactive one passes it on
// untouched. Disabling a processor deactivates it (stopProcessor) and makes
// "Active" read-only, so that it stays inactive until it is enabled again and
// its thread next sets up.
//
// Threading: the concrete class gives the processor its recursive mutex
// (mutex, lock, unlock). process holds it for the whole item, the property
// hooks run under it, and every other thread that changes the processor's
// settings takes it too. inputBacklog and processingRate are written by the
// processor's thread and may be read from any thread.

#include "posekit/diagnostics/Property.h"
#include "posekit/videopipe/PipeProcessorInterface.h"

#include <atomic>
#include <memory>
#include <string>

namespace CameraPack {
class Camera;
}

namespace VideoPipePack {

class VideoData;
class VideoPipeInterface;

class VideoProcessor : public PipeProcessorInterface<std::shared_ptr<VideoData>>
{
public:
  using Item = std::shared_ptr<VideoData>;
  using Interface = PipeProcessorInterface<Item>;

  /// "Enabled" true, "Active" false, backlog and rate 0. The pipe is not owned.
  VideoProcessor(const std::string& name, VideoPipeInterface& pipe);
  ~VideoProcessor() override;

  bool requiresAllFrames() const override { return false; }
  /// Under the lock: when active, sets the item's engine state record to 1 (for a non-empty
  /// item) and calls processVideoData (also with an empty one); returns the item itself.
  /// - fatal "Programming error: no EngineStateOutputData was found" (details "esod", title
  ///   "Fatal Error") when an active processor's item has no such record; the item is
  ///   unchanged. What processVideoData raises passes through, the lock released.
  Item process(const Item& item) override;
  /// - fatal "Programmatic error: this should be called upon a leaf class".
  void addProcessor(Interface* processor) override;
  void removeProcessor(Interface* processor) override;
  void onThreadSetUp() override {}
  void onThreadStop() override {}

  /// Called when "Active" becomes true, and when it becomes false.
  virtual void startProcessor() {}
  virtual void stopProcessor() {}
  /// Called when "Enabled" becomes true, and when it becomes false.
  virtual void onEnabled() {}
  virtual void onDisabled() {}

  /// The processor's name, also its timing profile's on its thread.
  const std::string& processorName() const noexcept { return _name; }
  PropertyPack::Property<bool>& enabled() noexcept { return _enabled; }
  PropertyPack::Property<bool>& active() noexcept { return _active; }

  /// Items left in the thread's input FIFO before the current call.
  int inputBacklog() const noexcept { return _inputBacklog.load(std::memory_order_relaxed); }
  void setInputBacklog(int items) noexcept { _inputBacklog.store(items, std::memory_order_relaxed); }
  /// The filtered rate of this processor's calls (Hz); 0 until the thread measures it.
  float processingRate() const noexcept { return _processingRate.load(std::memory_order_relaxed); }
  void setProcessingRate(float hz) noexcept { _processingRate.store(hz, std::memory_order_relaxed); }

  /// The owning pipe's camera of that index, its camera count and its end point's rate.
  std::shared_ptr<CameraPack::Camera> camera(int index) const;
  int numCameras() const;
  float endPointRate() const;

protected:
  /// The processor's work on one item.
  virtual Item processVideoData(const Item& item) = 0;

private:
  void onEnabledChanged();
  void onActiveChanged();

  const std::string _name;
  PropertyPack::Property<bool> _enabled;
  PropertyPack::Property<bool> _active;
  std::atomic<int> _inputBacklog{0};
  std::atomic<float> _processingRate{0.0f};
  VideoPipeInterface& _pipe;
};

} // namespace VideoPipePack
