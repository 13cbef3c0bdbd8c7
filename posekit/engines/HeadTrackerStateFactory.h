#pragma once
// ov::engine::HeadTrackerStateFactory: the head tracking engine's maker of the
// head tracker's five states (0 idle, 1 brightness control, 2 auto-
// initialisation, 3 search, 4 tracking). It decides whether the tracking state
// runs on the CPU or on a CUDA device, and owns the two settings of that
// choice, "GPU Accelerated Head Tracking" and "GPU Device Affinity" (the
// engine's controls show them as "GPU Acceleration" and "GPU Affinity").
//
// At construction it finds the CUDA devices that can run the GPU tracker
// (isCUDASupported); the affinity lists them {name, index}. Without one both
// settings stay inactive and read-only, and tracking runs on the CPU. The
// device handed to the GPU tracker is the one whose index the selected entry
// carries.
//
// Switching GPU tracking makes the tracker's "adaptiveRansac" read-only (on)
// or writable (off), the affinity active or not, and has the processor
// replace its tracking state; switching the affinity while it is on hands the
// tracking state's GPU tracker the new device.
//
// Threading: no lock of its own. createState(s) run where the processor makes
// or resets its states; the change handlers run on the thread that sets the
// parameter (under the engine's and the controls' locks). The processor is
// reached through the function given at construction, which answers the
// engine's current head tracking processor (empty before the engine has a
// pipe); the factory does not own it.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/engines/CudaSupport.h"
#include "posekit/foundation/Signal.h"
#include "posekit/headtracker/HeadTrackerState.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace HeadTrackerPack {
class HeadTrackerV4;
}

namespace ov::engine {

/// How the factory makes and steers the GPU tracking state (state 4 on a CUDA device).
/// Devices are named by their index in the GPU runtime's device list; the GPU state
/// brings the runtime up itself (with OpenGL interoperation), so the factory never does.
struct GpuTrackingState
{
  using Make = std::function<std::shared_ptr<HeadTrackerPack::HeadTrackerState>(HeadTrackerPack::HeadTrackerV4*,
                                                                                int device_index)>;
  using HandDevice = std::function<void(HeadTrackerPack::HeadTrackerState&, int device_index)>;

  /// A new GPU tracking state of the processor on the device.
  Make make;
  /// Hands the GPU tracker of the processor's tracking state another device.
  HandDevice handDevice;

  /// HeadTrackerPack::RdHeadTrackerStateCUDA moved to the device, and its setCudaDevice.
  static GpuTrackingState built();
  explicit operator bool() const noexcept { return make && handDevice; }
};

class HeadTrackerStateFactory : public HeadTrackerPack::StateFactoryInterface
{
public:
  using ProcessorAccess = std::function<std::shared_ptr<HeadTrackerPack::HeadTrackerV4>()>;

  /// Without a GPU tracking state (empty gpu) the settings stay inactive and read-only
  /// even where CUDA devices are found, with the warning "WARNING: GPU head tracking is
  /// not part of this build; tracking runs on the CPU".
  explicit HeadTrackerStateFactory(ProcessorAccess processor, GpuTrackingState gpu = GpuTrackingState::built());
  ~HeadTrackerStateFactory() override;

  /// States 0 to 4 as createState makes them.
  std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> createStates(
      HeadTrackerPack::HeadTrackerV4* processor) override;
  /// A new state of the id for the processor; empty for an id outside 0 to 4. State 4 is
  /// the GPU tracking state on the selected device while GPU tracking is on.
  std::shared_ptr<HeadTrackerPack::HeadTrackerState> createState(HeadTrackerPack::HeadTrackerV4* processor,
                                                                  int id) override;

  Property::ParamBool& gpuAcceleration() noexcept { return _gpuAcceleration; }
  Property::ParamEnum& gpuAffinity() noexcept { return _gpuAffinity; }

  /// The usable devices found at construction.
  const std::vector<SupportedCudaDevice>& supportedDevices() const noexcept { return _devices; }

private:
  void onGpuAccelerationChanged();
  void onGpuAffinityChanged();

  ProcessorAccess _processor;
  GpuTrackingState _gpu;
  Property::ParamBool _gpuAcceleration;
  Property::ParamEnum _gpuAffinity;
  std::vector<SupportedCudaDevice> _devices;
  /// Copies of the two settings' values, kept by the change handlers, so that the states
  /// are made (under the processor's lock) without taking a setting's lock: the handlers
  /// take the processor's lock inside their setting's.
  std::atomic<bool> _gpuOn{false};
  std::atomic<int> _selectedIndex{0};
  ov::pattern::signalslot::Slot<void()> _gpuAccelerationSlot{this, &HeadTrackerStateFactory::onGpuAccelerationChanged};
  ov::pattern::signalslot::Slot<void()> _gpuAffinitySlot{this, &HeadTrackerStateFactory::onGpuAffinityChanged};
};

} // namespace ov::engine
