/*
 * Builds the head tracker's states by number and keeps the tracking state in step with two
 * settings, GPU on or off and which device. The settings' change handlers copy the values into
 * _gpuOn and _selectedIndex, and createState reads those copies, not the settings. A GPU switch
 * therefore updates its copy first and then has the processor reset state 4 with this factory,
 * while a device switch leaves the state in place and passes it the new index.
 */
#include "posekit/engines/HeadTrackerStateFactory.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/AutoInitState.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/SearchStateV2.h"

namespace ov::engine {

namespace {

constexpr int kTrackingStateId = 4;

} // namespace

HeadTrackerStateFactory::HeadTrackerStateFactory(ProcessorAccess processor, GpuTrackingState gpu)
    : _processor(std::move(processor)), _gpu(std::move(gpu)),
      _gpuAcceleration(false, "GPU Accelerated Head Tracking", false, false, true),
      _gpuAffinity(0, "GPU Device Affinity", false, false, true)
{
  _gpuAcceleration.valueChanged().connect(_gpuAccelerationSlot, ov::pattern::signalslot::policy::DirectConnection());
  _gpuAffinity.valueChanged().connect(_gpuAffinitySlot, ov::pattern::signalslot::policy::DirectConnection());
  if (!isCUDASupported(_devices))
    return;
  for (const SupportedCudaDevice& device : _devices)
    _gpuAffinity.addEntry({device.name, device.index});
  // Read after the entries are in, so a GPU state made before any change of the affinity already
  // gets the index of the selected entry.
  _selectedIndex = _gpuAffinity.value();
  if (!_gpu) {
    Debug::logMessage("WARNING: GPU head tracking is not part of this build; tracking runs on the CPU",
                      Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::HeadTrackerStateFactory::HeadTrackerStateFactory"));
    return;
  }
  _gpuAffinity.setActive(true);
  _gpuAffinity.setReadOnly(false);
  _gpuAcceleration.setActive(true);
  _gpuAcceleration.setReadOnly(false);
}

HeadTrackerStateFactory::~HeadTrackerStateFactory() = default;

std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> HeadTrackerStateFactory::createStates(
    HeadTrackerPack::HeadTrackerV4* processor)
{
  std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> states;
  states.reserve(5);
  // Pushed in id order, so a state's position in the vector equals its id: 0 to 4, five in all, as
  // reserved.
  for (int id = 0; id <= kTrackingStateId; ++id)
    states.push_back(createState(processor, id));
  return states;
}

std::shared_ptr<HeadTrackerPack::HeadTrackerState> HeadTrackerStateFactory::createState(
    HeadTrackerPack::HeadTrackerV4* processor, int id)
{
  switch (id) {
  case 0:
    return std::make_shared<HeadTrackerPack::IdleState>(processor);
  case 1:
    return std::make_shared<HeadTrackerPack::BrightnessControlState>(processor);
  case 2:
    return std::make_shared<HeadTrackerPack::AutoInitState>(processor);
  case 3:
    return std::make_shared<HeadTrackerPack::SearchStateV2>(processor);
  case kTrackingStateId:
    if (_gpuOn)
      // The entry's value is the device's index in the runtime's list.
      return _gpu.make(processor, _selectedIndex);
    return std::make_shared<HeadTrackerPack::RdHeadTrackerStateCPU>(processor);
  default:
    return {};
  }
}

void HeadTrackerStateFactory::onGpuAccelerationChanged()
{
  const bool gpu = _gpuAcceleration.value();
  // Must come before resetState below: that call is handed this factory, and createState chooses
  // between GPU and CPU by this copy.
  _gpuOn = gpu;
  // With no accessor or no processor yet, the copy alone is kept and decides which tracking state
  // the next createState makes.
  const std::shared_ptr<HeadTrackerPack::HeadTrackerV4> processor = _processor ? _processor() : nullptr;
  if (processor)
    if (const auto settings = processor->settings())
      if (const auto tracker_settings = settings->rdHeadTrackerSettings())
        tracker_settings->adaptiveRansac().setReadOnly(gpu);
  _gpuAffinity.setActive(gpu && !_gpuAffinity.entries().empty());
  if (processor)
    processor->resetState(kTrackingStateId, *this);
}

void HeadTrackerStateFactory::onGpuAffinityChanged()
{
  // Stored even while GPU tracking is off, so that switching it on later starts on the device
  // chosen meanwhile.
  _selectedIndex = _gpuAffinity.value();
  if (!_gpuOn)
    return;
  const std::shared_ptr<HeadTrackerPack::HeadTrackerV4> processor = _processor ? _processor() : nullptr;
  if (!processor)
    return;
  if (const std::shared_ptr<HeadTrackerPack::HeadTrackerState> state = processor->state(kTrackingStateId))
    _gpu.handDevice(*state, _selectedIndex);
}

} // namespace ov::engine
