#pragma once
// VideoSourcePack::VideoSourceFactory: the process-wide registry of the kinds
// of video source. It keeps the first detection of each kind by name and
// hands out shared sources by name and index: the live source of that index,
// else a new one put to its control defaults. It owns no source; a source
// goes when its last caller releases it, and its slot is then free again.
//
// The camera factory's clear reaches it: when first made, it adds its own
// clear to the camera factory's clear hooks.
//
// Threading: every operation holds the factory's recursive lock, access for its
// whole run including the making of a source, so two threads asking for the
// same name and index get the same source. The reference availableTypes
// returns must not be used while another thread registers or clears.

#include "posekit/cameras/FactoryInterface.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/videopipe/VideoSourceDetectionTraits.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VideoSourcePack {

class VideoSource;

class VideoSourceFactory
    : public Pattern::FactoryInterface<VideoSource, ov::thread::policy::ObjectLevelLockable>
{
public:
  using ClearHook = std::function<void()>;

  /// Adds its clear to the camera factory's clear hooks.
  VideoSourceFactory();
  ~VideoSourceFactory() override;

  /// The process's factory, made on first use.
  static VideoSourceFactory& instance();
  /// Runs the detector and adds its traits to the process's factory.
  static void registerDetector(VideoSourceDetector& detector);

  /// A limited kind without model names is ignored, and so is a second one of a name.
  void addDetection(const VideoSourceDetectionTraits& traits);

  /// In order of registration.
  const std::vector<std::string>& availableTypes() const override;
  /// 0 for an unregistered name, -1 for an unlimited kind, else the number of model names.
  int numAvailable(const std::string& name) const override;
  /// Empty for an unregistered name.
  const std::vector<ov::string::String>& modelNames(const std::string& name) const;

  /// The source of that name and index (a negative index: the lowest free one).
  /// - throws: Debug::Error<Pattern::FactoryError> "No such name found in the list of the
  ///   detected VideoSources: " (details the name), "Index exceeds the maximum number of
  ///   devices available: " (details the name, a blank and the index); the program errors of
  ///   the creator and of the control defaults become factory errors with their message.
  std::shared_ptr<VideoSource> access(const std::string& name, int index) override;

  /// Forgets every detection, name and instance slot, then runs the clear hooks (outside
  /// the lock). Sources that callers hold go on working.
  void clear();
  /// Run by every clear: the layers below forget their cached device lists there.
  void addClearHook(const ClearHook& hook);

private:
  std::vector<std::string> _names;
  std::map<std::string, VideoSourceDetectionTraits> _detections;
  std::map<std::string, std::vector<std::weak_ptr<VideoSource>>> _instances;
  std::vector<ClearHook> _clearHooks;
};

using VideoSourceFactoryHolder =
    Pattern::Singleton::SingletonHolder<VideoSourceFactory, Pattern::Singleton::Lifetime>;

} // namespace VideoSourcePack
