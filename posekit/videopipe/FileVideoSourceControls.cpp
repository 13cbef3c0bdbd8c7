/*
 * Passes one set of user controls on to a list of file sources, so that they play, repeat, freeze
 * and jump together. A change enters at notifyParameterChanged, which takes the tree's lock, reads
 * the three values, takes the sources' locks and then drives the sources; a change of the proxy's
 * rate goes through forwardProxyRate instead, without the tree's lock. The sources report back
 * through freezeAt, showFrameNumber and showReader. The list and the proxy are written with both
 * the tree's lock and the list lock held.
 */
#include "posekit/videopipe/FileVideoSourceControls.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/FileVideoSource.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace VideoSourcePack {

FileVideoSourceControls::FileVideoSourceControls()
    : _frameNumber(0, 0, 0, "Frame Number"), _mode(Run, {{"Run", Run}, {"Repeat", Repeat}, {"Freeze", Freeze}}, "Mode"),
      _videoFileName(QString(), "Video File Name")
{
  // A change of one parameter reads the others: with a lock each, the mode's answer took the
  // frame number's after its own and the frame number's the mode's.
  shareLockWithParameters();
  addParameter(&_frameNumber, false);
  addParameter(&_mode, false);
  addParameter(&_videoFileName, false);
}

FileVideoSourceControls::~FileVideoSourceControls()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  ov::thread::Lock lock(_mutex);
  // The proxy leaves the tree first. setProxy takes the list lock itself, and a std::mutex is not
  // recursive, so the list lock may only be taken after it.
  setProxy(nullptr);
  std::lock_guard<std::mutex> list(_list_mutex);
  _sources.clear();
  DEBUG_DESTRUCTOR_GUARD_END
}

Property::ParameterBase* FileVideoSourceControls::proxy() const
{
  std::lock_guard<std::mutex> list(_list_mutex);
  return _proxy;
}

std::vector<FileVideoSource*> FileVideoSourceControls::sources() const
{
  std::lock_guard<std::mutex> list(_list_mutex);
  return _sources;
}

void FileVideoSourceControls::setProxy(Property::ParameterBase* proxy)
{
  // Read without the list lock: every caller holds the tree's lock, and a writer needs both.
  if (_proxy)
    removeProxyParameter(_proxy, std::string());
  {
    std::lock_guard<std::mutex> list(_list_mutex);
    _proxy = proxy;
  }
  if (_proxy)
    addProxyParameter(_proxy, std::string());
}

void FileVideoSourceControls::attachSource(FileVideoSource* source)
{
  ov::thread::Lock lock(_mutex);
  {
    std::lock_guard<std::mutex> list(_list_mutex);
    _sources.push_back(source);
  }
  showReader(source->file(), source->numFramesInSequence());
  if (!_proxy)
    setProxy(&source->frameRateParameter());
  // Brings the new source into the current mode. It reaches the sources attached earlier too, so
  // outside Freeze they also step.
  notifyParameterChanged(&_mode);
}

void FileVideoSourceControls::detachSource(FileVideoSource* source)
{
  ov::thread::Lock lock(_mutex);
  {
    std::lock_guard<std::mutex> list(_list_mutex);
    _sources.erase(std::remove(_sources.begin(), _sources.end(), source), _sources.end());
  }
  setProxy(_sources.empty() ? nullptr : &_sources.front()->frameRateParameter());
}

std::vector<std::unique_ptr<ov::thread::Lock>>
FileVideoSourceControls::lockSources(const std::vector<FileVideoSource*>& sources)
{
  // One order for every set of controls, so that two controls that share sources (each
  // source's own controls, say) never wait on each other's sources.
  std::vector<FileVideoSource*> order = sources;
  // std::less gives a total order even for pointers into unrelated objects, which a plain < does
  // not promise.
  std::sort(order.begin(), order.end(), std::less<FileVideoSource*>());
  // attachSource does not look for duplicates; a source listed twice is locked once.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<std::unique_ptr<ov::thread::Lock>> locks;
  for (FileVideoSource* source : order)
    locks.push_back(std::make_unique<ov::thread::Lock>(&source->mutex(), true));
  return locks;
}

void FileVideoSourceControls::forwardProxyRate()
{
  const std::vector<FileVideoSource*> attached = sources();
  if (attached.empty())
    return;
  // Held until the function returns; the same goes for the locks in notifyParameterChanged.
  const auto locks = lockSources(attached);
  try {
    const int rate = attached.front()->frameRateParameter().value();
    for (std::size_t i = 1; i < attached.size(); ++i)
      attached[i]->frameRateParameter().set(rate, true, false);
  } catch (const std::exception& error) {
    Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
  }
}

void FileVideoSourceControls::notifyParameterChanged(Property::ParameterBase* parameter)
{
  // The proxy changes under its source's lock, which comes after this tree's.
  if (parameter != nullptr && parameter == proxy()) {
    forwardProxyRate();
    return;
  }
  ov::thread::Lock lock(_mutex);
  if (_sources.empty())
    return;
  // The values are read before the sources' locks are taken: they are under this lock.
  const int mode = _mode.value();
  const int frame_number = _frameNumber.value();
  const QString file_name = _videoFileName.value();
  const auto locks = lockSources(_sources);
  try {
    if (parameter == &_frameNumber) {
      // In Run the sources advance by themselves, so the number is no request to jump.
      if (mode == Run)
        return;
      for (FileVideoSource* source : _sources) {
        // The number is set before the step, so that the step delivers that very frame. A
        // free-running source comes to it without one.
        source->setNextFrameNumber(frame_number);
        if (!source->freeRunning())
          source->step();
      }
    } else if (parameter == &_mode) {
      for (FileVideoSource* source : _sources) {
        // Run gives repeat off and free running on, Repeat both on, Freeze repeat on and free
        // running off.
        source->setRepeatFrame(mode != Run);
        source->setFreeRunning(mode != Freeze);
        if (mode != Freeze)
          source->step();
      }
    } else if (parameter == &_videoFileName) {
      for (FileVideoSource* source : _sources)
        source->setFile(file_name);
    }
  } catch (const std::exception& error) {
    Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
  }
}

void FileVideoSourceControls::freezeAt(int last_frame)
{
  ov::thread::Lock lock(_mutex);
  // The order matters: a notified Frame Number in Freeze would step every source, so the number
  // follows silently once the sources have stopped.
  _mode.set(Freeze, true, false);
  _frameNumber.set(last_frame, false, false);
}

void FileVideoSourceControls::showFrameNumber(int frame_number)
{
  _frameNumber.set(frame_number, false, false);
}

void FileVideoSourceControls::showReader(const QString& file_name, int frames)
{
  ov::thread::Lock lock(_mutex);
  _videoFileName.set(file_name, false, false);
  // 100 frames give 0 to 99; an empty sequence gives 0 to 0 instead of an upper end of -1.
  _frameNumber.setRange(0, std::max(frames - 1, 0), false);
}

} // namespace VideoSourcePack
