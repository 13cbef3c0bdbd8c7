#pragma once
// HeadTrackerPack::HeadTrackerV4Settings: every tuning parameter of the head
// tracker in one object: the three groups (frame-to-frame tracking,
// auto-initialisation, pose search), each shared by handle with the states
// and threads that read it, and the processor's own switches. Each switch
// accessor returns the parameter itself.
//
// Threading: each parameter has its own lock (the auto-initialisation group
// also its group's); values may be changed from the engine's threads while
// the tracker runs and take effect from the next frame. A group lives as long
// as the last holder of its handle. Not copyable; shared by handle.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"

#include <memory>

namespace HeadTrackerPack {

class AutoInitSettings;
class RdHeadTrackerSettings;
class SearchStateV2Settings;

class HeadTrackerV4Settings
{
public:
  /// The three groups, then the switches, all with their defaults.
  HeadTrackerV4Settings();
  HeadTrackerV4Settings(const HeadTrackerV4Settings&) = delete;
  HeadTrackerV4Settings& operator=(const HeadTrackerV4Settings&) = delete;
  ~HeadTrackerV4Settings();

  std::shared_ptr<RdHeadTrackerSettings> rdHeadTrackerSettings() const { return _rd; }
  std::shared_ptr<AutoInitSettings> autoInitSettings() const { return _autoInit; }
  std::shared_ptr<SearchStateV2Settings> searchStateV2Settings() const { return _search; }

  /// "Emit FactOutputData per frame": true.
  Property::ParamBool& emitFactOutputDataPerFrame() { return _emitPerFrame; }
  /// "Emit FactOutputData texture data per frame": false.
  Property::ParamBool& emitFactOutputDataTextures() { return _emitTextures; }
  /// "Emit FactOutputData on AutoInit": true.
  Property::ParamBool& emitFactOutputDataOnAutoInit() { return _emitOnAutoInit; }
  /// "Automatically save HeadModelV1": false.
  Property::ParamBool& autoSaveHeadModel() { return _autoSaveHeadModel; }
  /// "Block on worker thread": false.
  Property::ParamBool& blockOnWorkerThread() { return _blockOnWorkerThread; }
  /// "Worker thread priority": "Idle" 0, "Low" 1, "Below normal" 2, "Normal" 3,
  /// "Above normal" 4, "High" 5, "Realtime" 6; 1. The value is the
  /// worker threads' priority (Thread::Priority).
  Property::ParamEnum& workerThreadPriority() { return _workerThreadPriority; }
  /// "Store current tracking data": false.
  Property::ParamBool& storeCurrentTrackingData() { return _storeCurrentTrackingData; }

private:
  std::shared_ptr<RdHeadTrackerSettings> _rd;
  std::shared_ptr<AutoInitSettings> _autoInit;
  std::shared_ptr<SearchStateV2Settings> _search;
  Property::ParamBool _emitPerFrame;
  Property::ParamBool _emitTextures;
  Property::ParamBool _emitOnAutoInit;
  Property::ParamBool _autoSaveHeadModel;
  Property::ParamBool _blockOnWorkerThread;
  Property::ParamEnum _workerThreadPriority;
  Property::ParamBool _storeCurrentTrackingData;
};

} // namespace HeadTrackerPack
