/*
 * Keeps one detection record per kind of video source and turns a name and index into a shared
 * source. Detectors feed addDetection, which enters the name in three containers: the records, the
 * ordered name list and the instance slots. access finds the record, picks a slot, and either
 * returns the source still alive there or makes one and stores a weak pointer to it. clear empties
 * all three containers and then runs the hooks.
 */
#include "posekit/videopipe/VideoSourceFactory.h"

#include "posekit/cameras/CameraFactory.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/VideoSource.h"

namespace VideoSourcePack {

namespace {

using FactoryError = Debug::Error<Pattern::FactoryError>;
constexpr const char* factoryErrorTitle = "Pattern::FactoryError";

} // namespace

VideoSourceFactory::VideoSourceFactory()
{
  // The hook asks the holder for the factory at each run instead of capturing this, so it does
  // nothing when there is no instance.
  CameraPack::CameraFactoryHolder::instance().addClearHook([] {
    if (VideoSourceFactory* factory = VideoSourceFactoryHolder::availableInstance())
      factory->clear();
  });
}

VideoSourceFactory::~VideoSourceFactory() = default;

VideoSourceFactory& VideoSourceFactory::instance()
{
  return VideoSourceFactoryHolder::instance();
}

void VideoSourceFactory::registerDetector(VideoSourceDetector& detector)
{
  VideoSourceFactory& factory = instance();
  factory.addDetection(detector.detect());
}

void VideoSourceFactory::addDetection(const VideoSourceDetectionTraits& traits)
{
  if (!traits.unlimited() && traits.modelNames().empty())
    return;
  Lock lock(*this);
  if (_detections.count(traits.name()) != 0)
    return;
  _detections.emplace(traits.name(), traits);
  _names.push_back(traits.name());
  _instances[traits.name()];
}

const std::vector<std::string>& VideoSourceFactory::availableTypes() const
{
  Lock lock(*this);
  return _names;
}

int VideoSourceFactory::numAvailable(const std::string& name) const
{
  Lock lock(*this);
  const auto found = _detections.find(name);
  if (found == _detections.end())
    return 0;
  if (found->second.unlimited())
    return -1;
  return static_cast<int>(found->second.modelNames().size());
}

const std::vector<ov::string::String>& VideoSourceFactory::modelNames(const std::string& name) const
{
  static const std::vector<ov::string::String> none;
  Lock lock(*this);
  const auto found = _detections.find(name);
  return found == _detections.end() ? none : found->second.modelNames();
}

std::shared_ptr<VideoSource> VideoSourceFactory::access(const std::string& name, int index)
{
  Lock lock(*this);
  const auto found = _detections.find(name);
  if (found == _detections.end())
    throw FactoryError(factoryErrorTitle,
                       "No such name found in the list of the detected VideoSources: ", name,
                       DEBUG_CODE_LOCATION);
  const VideoSourceDetectionTraits& traits = found->second;
  std::vector<std::weak_ptr<VideoSource>>& slots = _instances[name];
  // Slots whose source has gone are reused before the list grows: with 0 and 2 live and 1 expired,
  // index becomes 1; with all three live it becomes 3, which a limited kind of three models
  // refuses below.
  if (index < 0) {
    index = static_cast<int>(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].expired()) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  const std::size_t modelCount = traits.modelNames().size();
  if (!traits.unlimited() && modelCount > 0 && static_cast<std::size_t>(index) >= modelCount)
    throw FactoryError(factoryErrorTitle, "Index exceeds the maximum number of devices available: ",
                       name + " " + std::to_string(index), DEBUG_CODE_LOCATION);
  // Slots skipped by growing are empty, which counts as expired, so a negative index can still
  // pick them later.
  if (slots.size() <= static_cast<std::size_t>(index))
    slots.resize(static_cast<std::size_t>(index) + 1);
  std::weak_ptr<VideoSource>& slot = slots[static_cast<std::size_t>(index)];
  try {
    if (std::shared_ptr<VideoSource> live = slot.lock())
      return live;
    std::shared_ptr<VideoSource> source;
    if (traits.creator())
      source = traits.creator()(index);
    if (!source)
      throw FactoryError(factoryErrorTitle, "Null pointer returned from VideoSource's create method.",
                         name, DEBUG_CODE_LOCATION);
    // Stored only weakly: if applyControlDefaults throws, source is released on the way out and
    // the slot is free again.
    slot = source;
    source->applyControlDefaults();
    return source;
  } catch (const FactoryError&) {
    // Caught first so that factory errors pass unchanged and only other program errors are
    // converted below.
    throw;
  } catch (const Debug::ProgramError& error) {
    throw FactoryError(error, DEBUG_CODE_LOCATION);
  }
}

void VideoSourceFactory::clear()
{
  std::vector<ClearHook> hooks;
  {
    Lock lock(*this);
    _detections.clear();
    _names.clear();
    _instances.clear();
    // Copied so that the hooks can run after the lock is released, and a hook that adds another
    // does not disturb the loop.
    hooks = _clearHooks;
  }
  for (const ClearHook& hook : hooks)
    hook();
}

void VideoSourceFactory::addClearHook(const ClearHook& hook)
{
  Lock lock(*this);
  _clearHooks.push_back(hook);
}

} // namespace VideoSourcePack
