/*
 * Feeds the pipe's frames to registered display windows and can freeze on one frame on request.
 * The pipe thread enters at processVideoData, which hands the item to updateDisplay for the
 * registered displays, then serves a waiting pause; the item itself goes on unchanged. Other
 * threads change the display map, traits and mode under the same recursive lock. A pause is a
 * handshake: pauseAndWait raises a request and sleeps, and processVideoData stores the images,
 * switches the mode and wakes it. A pause therefore needs items to keep flowing.
 */
#include "posekit/videopipe/DisplayProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/DisplayInterface.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace VideoPipePack {

// updateDisplay uses one layer index both for the traits' layerSelection and for the item's
// overlays, so the two counts must agree.
static_assert(ImageDisplayTraits::kLayers == VideoData::kOverlayLayers);

namespace {

// How long pauseAndWait waits for the next item.
constexpr std::chrono::milliseconds kPauseWait{1000};

[[noreturn]] void raiseNullPointer(const Debug::CodeLocation& location)
{
  throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", location);
}

} // namespace

DisplayProcessor::DisplayProcessor(VideoPipeInterface& pipe)
    : VideoProcessor("DisplayProcessor", pipe), globalPenWidth(1, 1, 5, "Global Pen Width"),
      _pausedImages(static_cast<std::size_t>(numCameras()))
{
}

DisplayProcessor::~DisplayProcessor()
{
  ov::thread::Lock lock(_mutex);
  // Makes removeDisplay return at once: a display that calls it from removedFromDisplayProcessor
  // passes the recursive lock and would otherwise erase from the map this loop walks.
  _destroying = true;
  for (auto& [display, record] : _displays) {
    // The guard sits inside the loop, so a display that fails does not keep the later ones from
    // being told.
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    if (!display)
      raiseNullPointer(DEBUG_CODE_LOCATION);
    display->removedFromDisplayProcessor(this);
    DEBUG_DESTRUCTOR_GUARD_END
  }
}

void DisplayProcessor::addDisplay(DisplayInterface* display, const RawImageDisplayTraits& traits)
{
  if (!display)
    raiseNullPointer(DEBUG_CODE_LOCATION);
  DEBUG_PRECONDITION(traits.frameDivisor >= 1);
  ov::thread::Lock lock(_mutex);
  // Comes before the map entry: when the display refuses by throwing, no record of it is left
  // behind.
  display->addedToDisplayProcessor(this);
  _displays[display] = DisplayRecord{traits, display};
}

void DisplayProcessor::removeDisplay(DisplayInterface* display)
{
  ov::thread::Lock lock(_mutex);
  if (_destroying)
    return;
  const auto found = _displays.find(display);
  if (found == _displays.end()) {
    Debug::logMessage("WARNING: Could not find VideoDisplay to remove", DEBUG_CODE_LOCATION);
    return;
  }
  _displays.erase(found);
  display->removedFromDisplayProcessor(this);
}

void DisplayProcessor::setDisplayTraits(DisplayInterface* display, const RawImageDisplayTraits& traits)
{
  ov::thread::Lock lock(_mutex);
  DisplayRecord& record = findDisplayInfo(display);
  DEBUG_PRECONDITION(traits.frameDivisor >= 1);
  record.traits = traits;
}

int DisplayProcessor::frameDivisor(DisplayInterface* display) const
{
  ov::thread::Lock lock(_mutex);
  return findDisplayInfo(display).traits.frameDivisor;
}

DisplayProcessor::DisplayRecord& DisplayProcessor::findDisplayInfo(DisplayInterface* display)
{
  const auto found = _displays.find(display);
  if (found == _displays.end())
    throw Debug::FatalProgramError("Fatal Error", "VideoDisplay not registered with DisplayProcessor",
                                   DEBUG_CODE_LOCATION);
  return found->second;
}

const DisplayProcessor::DisplayRecord& DisplayProcessor::findDisplayInfo(DisplayInterface* display) const
{
  return const_cast<DisplayProcessor*>(this)->findDisplayInfo(display);
}

bool DisplayProcessor::setMode(int mode)
{
  DEBUG_PRECONDITION(mode >= IDLE && mode <= PAUSED);
  if (mode == PAUSED) {
    if (_mode.load(std::memory_order_acquire) == IDLE)
      throw Debug::FatalProgramError("Fatal Error", "Cannot change from IDLE to PAUSED mode",
                                     DEBUG_CODE_LOCATION);
    return pauseAndWait();
  }
  ov::thread::Lock lock(_mutex);
  _mode.store(mode, std::memory_order_release);
  // Drops the references to the camera images held since the last pause. resume() skips this step,
  // so pausedImage still works after it.
  for (ImagePtr& image : _pausedImages)
    image.reset();
  return true;
}

bool DisplayProcessor::pauseAndWait()
{
  {
    ov::thread::Lock lock(_mutex);
    // Without a running, active pipe no item would serve the request, so the answer comes at once:
    // true if already paused, false otherwise.
    if (!active().value() || _mode.load(std::memory_order_acquire) != RUNNING)
      return _mode.load(std::memory_order_acquire) == PAUSED;
    // Request and cleared flag are set under the processor's lock, which the pipe thread holds
    // while it processes, so it cannot serve the new request before the old _pauseServed is
    // cleared.
    _pauseRequested = true;
    std::lock_guard<std::mutex> pause_lock(_pauseMutex);
    _pauseServed = false;
  }
  {
    std::unique_lock<std::mutex> pause_lock(_pauseMutex);
    // Sleeps holding just _pauseMutex, which wait_for releases meanwhile; keeping _mutex would
    // block the pipe thread that has to serve the pause. The predicate covers spurious wake-ups
    // and a pause served before the wait began.
    _pauseCondition.wait_for(pause_lock, kPauseWait, [this] { return _pauseServed; });
  }
  // An item that came after the wait ended but before the request is withdrawn still counts.
  ov::thread::Lock lock(_mutex);
  _pauseRequested = false;
  std::lock_guard<std::mutex> pause_lock(_pauseMutex);
  if (_pauseServed)
    return true;
  Debug::logMessage("WARNING: No item came within 1000 ms, the display processor did not pause",
                    DEBUG_CODE_LOCATION);
  return false;
}

void DisplayProcessor::resume()
{
  ov::thread::Lock lock(_mutex);
  if (active().value() && _mode.load(std::memory_order_acquire) == PAUSED)
    _mode.store(RUNNING, std::memory_order_release);
}

DisplayProcessor::ImagePtr DisplayProcessor::pausedImage(int camera_index) const
{
  ov::thread::Lock lock(_mutex);
  if (camera_index < 0 || static_cast<std::size_t>(camera_index) >= _pausedImages.size())
    throw std::out_of_range("invalid vector<T> subscript");
  return _pausedImages[static_cast<std::size_t>(camera_index)];
}

void DisplayProcessor::stopProcessor()
{
  ov::thread::Lock lock(_mutex);
  for (auto& [display, record] : _displays) {
    if (!display)
      raiseNullPointer(DEBUG_CODE_LOCATION);
    // The processor stays registered with its displays; they merely stop holding camera frames
    // once the pipe stops.
    display->detachImage();
  }
}

VideoProcessor::Item DisplayProcessor::processVideoData(const Item& item)
{
  static ov::debug::profiling::ProfileEvent event{
      "videolib!displayprocessor!DisplayProcessor::processVideoData!"};
  const ov::debug::profiling::CodeRegion region(&event);
  if (_mode.load(std::memory_order_acquire) != RUNNING)
    return item;
  // Displays are updated before the pause is served, so one that takes this item shows the same
  // frame that pausedImage returns.
  for (const auto& [display, record] : _displays)
    updateDisplay(record, item);
  if (_pauseRequested && item) {
    storePausedImages(*item);
    // The images are stored before the mode changes and the waiter is woken, so a caller that gets
    // true from pauseAndWait finds them in place.
    _mode.store(PAUSED, std::memory_order_release);
    {
      std::lock_guard<std::mutex> pause_lock(_pauseMutex);
      _pauseServed = true;
    }
    _pauseCondition.notify_all();
  }
  return item;
}

void DisplayProcessor::storePausedImages(const VideoData& item)
{
  // Grows for an item with more cameras than the pipe had at construction; it never shrinks, so
  // indexes accepted by pausedImage stay valid.
  if (static_cast<std::size_t>(item.numCameras()) > _pausedImages.size())
    _pausedImages.resize(static_cast<std::size_t>(item.numCameras()));
  for (int camera = 0; camera < item.numCameras(); ++camera)
    _pausedImages[static_cast<std::size_t>(camera)] = item.videoFrame(camera).sourceImage().sourceImage();
}

void DisplayProcessor::updateDisplay(const DisplayRecord& record, const Item& item)
{
  if (!item)
    raiseNullPointer(DEBUG_CODE_LOCATION);
  const RawImageDisplayTraits& traits = record.traits;
  // The phase shifts which frames are shown: with divisor 2, frames 0, 2, 4 pass without ODD_PHASE
  // and 1, 3, 5 with it; with divisor 3 and ODD_PHASE, frames 2, 5, 8 pass.
  const unsigned phase = (traits.flags & ImageDisplayTraits::ODD_PHASE) ? 1u : 0u;
  const unsigned number = static_cast<unsigned>(item->frameNumber) + phase;
  if (number % static_cast<unsigned>(traits.frameDivisor) != 0)
    return;
  DisplayInterface& display = *record.display;
  if (!display.isVisible() && !(traits.flags & ImageDisplayTraits::PAINT_HIDDEN))
    return;
  const ov::camera::VideoFrame& frame = item->videoFrame(traits.cameraIndex);
  display.setPenWidth(static_cast<float>(globalPenWidth.value()));

  DisplayInterface::OverlayList overlays;
  overlays.reserve(ImageDisplayTraits::kLayers + 1);
  if (traits.flags & ImageDisplayTraits::FRAME_NUMBER) {
    // Eight digits padded with zeros, so 42 gives 00000042. The longest int, with sign and
    // terminator, takes 12 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "%08d", item->frameNumber);
    std::shared_ptr<videoLib::OverlayData> list(new videoLib::OverlayData());
    list->addText(text, traits.textPlacement, traits.textColour);
    overlays.push_back(std::move(list));
  }
  // Layers follow the number text in ascending order; as lists are drawn in order, a higher layer
  // covers a lower one and the text.
  for (int layer = 0; layer < ImageDisplayTraits::kLayers; ++layer)
    if (traits.layerSelection[static_cast<std::size_t>(layer)])
      overlays.push_back(item->sharedItemPtr(traits.cameraIndex, layer));

  display.setImageFromPyramid(frame.sourceImage(), overlays, (traits.flags & ImageDisplayTraits::MIRROR) != 0);
}

} // namespace VideoPipePack
