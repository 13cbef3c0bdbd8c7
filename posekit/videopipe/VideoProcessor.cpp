/*
 * Wraps a derived class's processVideoData in the steps common to processors: locking, the check
 * of the active switch and marking the item's state. Two parameters control it, and their change
 * handlers call the derived hooks: enabling only permits activation, while activation starts and
 * stops the processor.
 */
#include "posekit/videopipe/VideoProcessor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoPipeInterface.h"

namespace VideoPipePack {

namespace {

// Takes the caller's line and function so that the error points at the method called, not at this
// helper.
[[noreturn]] void raiseNotALeaf(int line, const char* function)
{
  throw Debug::FatalProgramError("Fatal Error",
                                 "Programmatic error: this should be called upon a leaf class",
                                 Debug::CodeLocation(line, __FILE__, function));
}

} // namespace

// Starts enabled but inactive. Both parameters share the processor's lock and unlock, and each has
// its own change handler.
VideoProcessor::VideoProcessor(const std::string& name, VideoPipeInterface& pipe)
    : Interface(name), _name(name),
      _enabled("Enabled", {{false, true}, true},
               {this, &VideoProcessor::lock, &VideoProcessor::unlock, &VideoProcessor::onEnabledChanged}),
      _active("Active", {{false, true}, false},
              {this, &VideoProcessor::lock, &VideoProcessor::unlock, &VideoProcessor::onActiveChanged}),
      _pipe(pipe)
{
}

VideoProcessor::~VideoProcessor() = default;

VideoProcessor::Item VideoProcessor::process(const Item& item)
{
  ov::thread::Lock lock(mutex());
  // An inactive processor passes the item through unchanged, with its state unmarked.
  if (_active.value()) {
    if (item) {
      const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
      const std::shared_ptr<ov::eod::EngineStateOutputData> esod =
          eod ? eod->engineStateOutputData() : nullptr;
      if (!esod)
        throw Debug::FatalProgramError(
            "Fatal Error", "Programming error: no EngineStateOutputData was found", "esod",
            Debug::CodeLocation(__LINE__, __FILE__, "VideoPipePack::VideoProcessor::process"));
      // Set before the derived code runs, so processVideoData can still replace the state. An
      // empty item skips this block but reaches processVideoData all the same, so overrides must
      // cope with null.
      esod->setState(ov::eod::EngineStateOutputData::PROCESSED);
    }
    processVideoData(item);
  }
  return item;
}

void VideoProcessor::addProcessor(Interface*)
{
  raiseNotALeaf(__LINE__, "VideoPipePack::VideoProcessor::addProcessor");
}

void VideoProcessor::removeProcessor(Interface*)
{
  raiseNotALeaf(__LINE__, "VideoPipePack::VideoProcessor::removeProcessor");
}

std::shared_ptr<CameraPack::Camera> VideoProcessor::camera(int index) const
{
  return _pipe.camera(index);
}

int VideoProcessor::numCameras() const
{
  return _pipe.numCameras();
}

float VideoProcessor::endPointRate() const
{
  return _pipe.endPointRate();
}

void VideoProcessor::onEnabledChanged()
{
  if (_enabled.value()) {
    // Made writable before the hook, so onEnabled may already activate the processor; nothing here
    // does so by itself.
    _active.setReadOnly(false);
    onEnabled();
    return;
  }
  // Deactivate while the parameter is still writable: the change leads through onActiveChanged to
  // stopProcessor, so a running processor is stopped before onDisabled is called.
  if (_active.value())
    _active.set(false);
  _active.setReadOnly(true);
  onDisabled();
}

void VideoProcessor::onActiveChanged()
{
  if (_active.value())
    startProcessor();
  else
    stopProcessor();
}

} // namespace VideoPipePack
