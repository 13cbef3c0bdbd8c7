#pragma once
// HeadTrackerPack::HeadTrackerV4: the head tracker, a video processor that
// runs one of its five states (HeadTrackerState.h) on every frame, carries
// the state's results (a found face, the frame's HeadTrackerData) into the
// frame's shared data and its head, face and head tracker state records, and
// moves to the state that the current one names next. Callers request states
// as modes; the two tables of HeadTrackerModes say which moves are allowed.
//
// It owns what the states share: the settings, the auto-initialisation and
// head model builder workers, the head model and the face output generator.
// It measures image brightness for the camera's gain controller (the current
// state's numbers) and tracks single images outside a pipe (processImage).
//
// Face output records are made on tracked frames: on each one with "Emit
// FactOutputData per frame", and, with "Emit FactOutputData on AutoInit", on
// the first tracked frame after a completed auto-initialisation, with its
// texture.
//
// A tracking confidence outside 0 to 1 is clamped into it (NaN gives 0) with
// one warning per run of such frames, so that the head record is always
// written whole.
//
// Threading: one recursive mutex guards everything; the pipe's `process`
// holds it for a frame, processImage and every control call take it, and the
// states run under it. measurementRate reads the pipe's end-point rate
// without it. poseSignal is sent on the frame's thread with the lock held;
// headModelChangedSignal by whoever set or changed the model.

#include "posekit/cameras/GainControlMeasure.h"
#include "posekit/diagnostics/AnyContainer.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/foundation/Uuid.h"
#include "posekit/headtracker/HeadTrackerInterface.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class AutoInitThread;
class FaceOutputDataGeneratorV2;
class HeadModelBuilderThread;
class HeadTrackerState;
class HeadTrackerV4Settings;
class StateFactoryInterface;

class HeadTrackerV4 : public VideoPipePack::VideoProcessor,
                      public GainControllerPack::GainControlMeasure,
                      public proto::HeadTrackerInterface
{
public:
  /// Refused transitions and the unsupported reset.
  using Exception = ov::exception::detail::Exception<HeadTrackerV4>;

  /// Named "HeadTrackerV4". Makes the settings, both workers (the face search
  /// with the coefficient set) and the states, starts the workers at the
  /// settings' priority and hands the settings to everything. State 0 is
  /// current and not entered.
  /// - requires: "_states[i]" for each state the factory made.
  HeadTrackerV4(VideoPipePack::VideoPipeInterface& pipe, StateFactoryInterface& state_factory,
                const std::string& face_searcher_coefficients);
  /// Detaches from the gain controller and stops the workers, each within the
  /// workers' stop limit (one that will not end is logged). Never throws.
  ~HeadTrackerV4() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  // ---- Settings and states.
  /// Hands the auto-initialisation group to its worker, then the settings to
  /// every state in id order.
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings);
  std::shared_ptr<HeadTrackerV4Settings> settings() const;
  int currentStateId() const;
  /// - throws std::out_of_range for an id outside the list.
  std::shared_ptr<HeadTrackerState> state(int id) const;
  /// Switches to the mode when the mode table allows it; the current id does nothing.
  /// - throws: HeadTrackerModes' "Invalid ID"; Exception "Illegal mode transition: From
  ///   mode: <from> to mode: <to>". Nothing changes on either.
  void setMode(int mode);
  /// The AUTO_INIT state's completion signal.
  /// - requires: "auto_init" (state 2 is an AutoInitState).
  ov::pattern::signalslot::Signal<void()>& autoInitCompleteSignal();
  /// Replaces state id by a new one from the factory (not entered, no settings). The
  /// current TRACK state is replaced and entered with the old one's pose.
  /// - throws: Exception "Invalid state reset: \"Not yet implemented!\"" for another
  ///   current state.
  void resetState(int id, StateFactoryInterface& state_factory);

  // ---- What the states share.
  std::shared_ptr<AutoInitThread> autoInitThread() const { return _auto_init_thread; }
  std::shared_ptr<HeadModelBuilderThread> headModelBuilderThread() const { return _builder_thread; }
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> headModel() const;
  void setAutoInitCompleted();
  bool autoInitCompleted() const;
  /// The head model serial, copied into every face output record; -1 before any model.
  std::int32_t headModelSerial() const;
  /// The camera-0 image kept from the last frame ("Store current tracking data").
  std::shared_ptr<const ov::image::ImageBase> currentTrackingImage() const;

  /// Sent when a head model is set or the current one changes.
  ov::pattern::signalslot::Signal<void()> headModelChangedSignal;
  /// Sent with the head pose of every tracked frame.
  ov::pattern::signalslot::Signal<void(ov::projgeom::dEuclidean3D)> poseSignal;

  // ---- Single images.
  /// - requires: "head_model" (a HeadModelV1).
  void setHeadModel(const std::shared_ptr<HeadModelInterface>& model) override;
  float headModelConfidence(std::uint32_t& count) override;
  /// One camera, the frame counter as frame number, time as UTC and up time, 60 Hz.
  void processImage(const std::shared_ptr<const ov::image::ImageBase>& image,
                    const ov::timer::PreciseTimeValue& time,
                    const std::shared_ptr<ov::eod::EngineOutputData>& output_data) override;
  std::int32_t frameCounter() const;

  // ---- Brightness measure (cameras 0 and 1).
  /// The pipe's end-point rate; no lock.
  float measureRate() const override;
  /// The current state's target brightness (127.5 once measured, else 0).
  float secondaryValue(int camera) const override;
  /// Valid when "Active" is on and the state is not IDLE.
  GainControllerPack::BrightnessReading brightness(int camera) const override;
  float maxBrightness(int) const override { return 255.0f; }
  float minBrightness(int) const override { return 0.0f; }

protected:
  Item processVideoData(const Item& item) override;

private:
  struct Confidence
  {
    std::uint32_t count = 0;
    float sum = 0.0f;
  };

  void init(StateFactoryInterface& state_factory);
  void setPublicData(VideoPipePack::VideoData& frame);
  void changeState(int new_id, const std::shared_ptr<Container::AnyContainer>& data);
  void onHeadModelChanged();
  double checkedConfidence(double confidence);

  mutable ov::thread::Mutex _mutex;
  std::shared_ptr<HeadTrackerV4Settings> _settings;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> _head_model;
  ov::pattern::signalslot::Slot<void()> _head_model_slot{this, &HeadTrackerV4::onHeadModelChanged};
  std::shared_ptr<HeadTrackerState> _current_state;
  std::vector<std::shared_ptr<HeadTrackerState>> _states;
  std::shared_ptr<AutoInitThread> _auto_init_thread;
  std::shared_ptr<HeadModelBuilderThread> _builder_thread;
  std::unique_ptr<FaceOutputDataGeneratorV2> _fod_generator;
  bool _auto_init_completed = false;
  std::shared_ptr<const ov::image::ImageBase> _current_image;
  std::int32_t _frame_counter = 0;
  std::map<ov::uuid::Uuid, Confidence> _confidence;
  std::int32_t _head_model_serial = -1;
  bool _warned_confidence = false;
};

} // namespace HeadTrackerPack
