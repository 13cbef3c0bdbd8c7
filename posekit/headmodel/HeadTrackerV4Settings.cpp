/*
 * Builds the head tracker's settings: three shared parameter groups, then the individual switches
 * with their default values and display names. The group headers are included here because
 * make_shared needs the complete types, which the class's header merely declares.
 */
#include "posekit/headmodel/HeadTrackerV4Settings.h"

#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/SearchStateV2Settings.h"

namespace HeadTrackerPack {

// Members are initialised in the order the class declares them, so keep this list in step with it.
// The priority's default, 1, must be one of the listed values; it selects "Low".
HeadTrackerV4Settings::HeadTrackerV4Settings()
    : _rd(std::make_shared<RdHeadTrackerSettings>()),
      _autoInit(std::make_shared<AutoInitSettings>()),
      _search(std::make_shared<SearchStateV2Settings>()),
      _emitPerFrame(true, "Emit FactOutputData per frame"),
      _emitTextures(false, "Emit FactOutputData texture data per frame"),
      _emitOnAutoInit(true, "Emit FactOutputData on AutoInit"),
      _autoSaveHeadModel(false, "Automatically save HeadModelV1"),
      _blockOnWorkerThread(false, "Block on worker thread"),
      _workerThreadPriority(1,
                            {{"Idle", 0},
                             {"Low", 1},
                             {"Below normal", 2},
                             {"Normal", 3},
                             {"Above normal", 4},
                             {"High", 5},
                             {"Realtime", 6}},
                            "Worker thread priority"),
      _storeCurrentTrackingData(false, "Store current tracking data")
{
}

HeadTrackerV4Settings::~HeadTrackerV4Settings() = default;

} // namespace HeadTrackerPack
