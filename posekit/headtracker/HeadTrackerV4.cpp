/*
 * Runs one head tracking state per frame and publishes what it returns. In processVideoData the
 * settings reach the workers, the current state works on the frame, its results go into the
 * frame's extra data, setPublicData copies them to the output records, and only then may
 * changeState swap the state. processImage wraps a lone image as a frame and takes the same path.
 * The mutex is recursive, so code running inside a frame can call the locking methods again on the
 * same thread. changeState, setPublicData and checkedConfidence take no lock and rely on the
 * caller holding it.
 */
#include "posekit/headtracker/HeadTrackerV4.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerModes.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/AutoInitState.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/FaceOutputDataGeneratorV2.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/HeadTrackerState.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace HeadTrackerPack {

namespace proto {
HeadTrackerInterface::~HeadTrackerInterface() = default;
} // namespace proto

namespace {

constexpr float kProcessImageRate = 60.0f;

// Takes the midpoint of two head model points and moves it from head to world coordinates. Points
// (-10, 0, 0) and (10, 4, 0) give the midpoint (0, 2, 0), which w_RT_h then transforms.
std::vector<double> eyeballCentre(const ov::projgeom::dEuclidean3D& w_RT_h, const ov::vector::dVector3& a,
                                  const ov::vector::dVector3& b)
{
  const ov::vector::dVector3 w_point = w_RT_h.transformPoint((a + b) * 0.5);
  return {w_point[0], w_point[1], w_point[2]};
}

// The kind brings its own trailing colon and space: "Illegal mode transition: ", "mode", 1 and 4
// give "Illegal mode transition: From mode: 1 to mode: 4".
std::string transitionText(const char* kind, const char* noun, int from, int to)
{
  std::ostringstream text;
  text << kind << "From " << noun << ": " << from << " to " << noun << ": " << to;
  return text.str();
}

} // namespace

HeadTrackerV4::HeadTrackerV4(VideoPipePack::VideoPipeInterface& pipe, StateFactoryInterface& state_factory,
                             const std::string& face_searcher_coefficients)
    : VideoPipePack::VideoProcessor("HeadTrackerV4", pipe),
      _settings(std::make_shared<HeadTrackerV4Settings>()),
      _auto_init_thread(std::make_shared<AutoInitThread>(Thread::NORMAL, ov::string::String(face_searcher_coefficients))),
      _builder_thread(std::make_shared<HeadModelBuilderThread>(Thread::NORMAL)),
      _fod_generator(std::make_unique<FaceOutputDataGeneratorV2>())
{
  // Must precede setSettings, which walks the state list that init fills. Both workers already
  // exist here, so the factory can hand out states that fetch them through the tracker's
  // accessors.
  init(state_factory);
  setSettings(_settings);
}

HeadTrackerV4::~HeadTrackerV4()
{
  // The order matters: the tracker leaves the gain controllers first, while the mutex and the
  // current state that the brightness calls read still exist. Members are destroyed only after
  // this body.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  detachFromGainControllers();
  // Bounded: a worker that will not end is logged by its stop and left to finish its step.
  _auto_init_thread->stopLoop();
  _builder_thread->stopLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

void HeadTrackerV4::init(StateFactoryInterface& state_factory)
{
  // The list is indexed by state id throughout the class, so the factory has to return the states
  // in id order.
  _states = state_factory.createStates(this);
  for (std::size_t i = 0; i < _states.size(); ++i)
    DEBUG_PRECONDITION(_states[i]);
  // An empty list throws std::out_of_range here, before either worker is started.
  _current_state = _states.at(0);
  const int priority = _settings->workerThreadPriority().value();
  _auto_init_thread->setWorkerPriority(priority);
  _auto_init_thread->start();
  _builder_thread->setWorkerPriority(priority);
  _builder_thread->start();
  _frame_counter = 0;
}

// Worker priorities are not applied here: processVideoData reads them from the new settings on the
// next frame. The lock keeps a frame from seeing some states with the old settings and some with
// the new.
void HeadTrackerV4::setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings)
{
  ov::thread::Lock lock(&_mutex);
  DEBUG_PRECONDITION(settings);
  _settings = settings;
  _auto_init_thread->setSettings(_settings->autoInitSettings());
  for (const auto& state : _states)
    state->setSettings(_settings);
}

std::shared_ptr<HeadTrackerV4Settings> HeadTrackerV4::settings() const
{
  ov::thread::Lock lock(&_mutex);
  return _settings;
}

int HeadTrackerV4::currentStateId() const
{
  ov::thread::Lock lock(&_mutex);
  return _current_state->id();
}

std::shared_ptr<HeadTrackerState> HeadTrackerV4::state(int id) const
{
  ov::thread::Lock lock(&_mutex);
  return _states.at(static_cast<std::size_t>(id));
}

std::shared_ptr<RenderedHeadModelPack::HeadModelV1> HeadTrackerV4::headModel() const
{
  ov::thread::Lock lock(&_mutex);
  return _head_model;
}

void HeadTrackerV4::setAutoInitCompleted()
{
  ov::thread::Lock lock(&_mutex);
  _auto_init_completed = true;
}

bool HeadTrackerV4::autoInitCompleted() const
{
  ov::thread::Lock lock(&_mutex);
  return _auto_init_completed;
}

std::int32_t HeadTrackerV4::headModelSerial() const
{
  ov::thread::Lock lock(&_mutex);
  return _head_model_serial;
}

std::shared_ptr<const ov::image::ImageBase> HeadTrackerV4::currentTrackingImage() const
{
  ov::thread::Lock lock(&_mutex);
  return _current_image;
}

std::int32_t HeadTrackerV4::frameCounter() const
{
  ov::thread::Lock lock(&_mutex);
  return _frame_counter;
}

// The lock covers only the lookup. The returned reference belongs to the state object in slot 2,
// so it must not be kept across a resetState of that id.
ov::pattern::signalslot::Signal<void()>& HeadTrackerV4::autoInitCompleteSignal()
{
  ov::thread::Lock lock(&_mutex);
  auto* const auto_init = dynamic_cast<AutoInitState*>(_states.at(2).get());
  DEBUG_PRECONDITION(auto_init);
  return auto_init->autoInitCompleteSignal();
}

// A request passes two tables: the mode table here, then the state table in changeState. Both are
// consulted before the current state is left. The new state is entered with a null container,
// since a request carries no frame result.
void HeadTrackerV4::setMode(int mode)
{
  ov::thread::Lock lock(&_mutex);
  const HeadTrackerModes modes;
  const int current = _current_state->id();
  if (mode == current)
    return;
  if (!modes.isModeTransitionAllowed(current, mode))
    throw Exception(ov::string::String(transitionText("Illegal mode transition: ", "mode", current, mode)),
                    OV_SOURCE_LOCATION());
  changeState(mode, {});
}

// The caller must hold the mutex. The table check comes before exitState, so a refused move leaves
// the current state running. The old state is exited before the new one is entered, and the two
// never overlap.
void HeadTrackerV4::changeState(int new_id, const std::shared_ptr<Container::AnyContainer>& data)
{
  const HeadTrackerModes modes;
  const int current = _current_state->id();
  if (!modes.isStateTransitionAllowed(current, new_id))
    throw Exception(
        ov::string::String(transitionText("Illegal internal state transition: ", "state", current, new_id)),
        OV_SOURCE_LOCATION());
  // If enterState throws, the new state is already current and the old one has been exited;
  // nothing is rolled back.
  _current_state->exitState();
  _current_state = _states.at(static_cast<std::size_t>(new_id));
  _current_state->enterState(data);
}

// Two cases. A state that is not current is just swapped in the list, with no exit or enter call.
// The current one can be replaced only when it is state 4, because the pose is what the
// replacement needs to carry on.
void HeadTrackerV4::resetState(int id, StateFactoryInterface& state_factory)
{
  ov::thread::Lock lock(&_mutex);
  constexpr int kTrack = 4;
  const int current = _current_state->id();
  if (id != current) {
    std::shared_ptr<HeadTrackerState> fresh = state_factory.createState(this, id);
    DEBUG_PRECONDITION(fresh);
    _states.at(static_cast<std::size_t>(id)) = std::move(fresh);
    return;
  }
  if (id != kTrack)
    throw Exception(ov::string::String("Invalid state reset: \"Not yet implemented!\""), OV_SOURCE_LOCATION());
  // Created and checked before the old state is touched, so a factory that throws leaves tracking
  // as it was.
  std::shared_ptr<HeadTrackerState> fresh = state_factory.createState(this, kTrack);
  DEBUG_PRECONDITION(fresh);
  auto data = std::make_shared<Container::AnyContainer>();
  // The pose has to be read before exitState, while the old state is still active.
  data->insert(_current_state->currentPose());
  _current_state->exitState();
  // Drops the tracker's second reference, so that the assignment to the list releases the old
  // state before its replacement is entered, unless someone outside still holds it.
  _current_state.reset();
  _states.at(kTrack) = std::move(fresh);
  _current_state = _states.at(kTrack);
  _current_state->enterState(data);
}

// The serial follows the model's id, not the object. The first model moves it from -1 to 0, a
// different object with the same id leaves it at 0, and a model with another id makes it 1.
// Listeners are notified in each of these cases.
void HeadTrackerV4::setHeadModel(const std::shared_ptr<HeadModelInterface>& model)
{
  ov::thread::Lock lock(&_mutex);
  const auto head_model = std::dynamic_pointer_cast<RenderedHeadModelPack::HeadModelV1>(model);
  DEBUG_PRECONDITION(head_model);
  if (!_head_model || _head_model->id() != head_model->id())
    ++_head_model_serial;
  // The old model must stop reporting to the slot, or its later changes would be announced as
  // changes of the new one.
  if (_head_model && _head_model != head_model)
    _head_model->changedSignal().disconnect(_head_model_slot);
  _head_model = head_model;
  _head_model->changedSignal().connect(_head_model_slot, ov::pattern::signalslot::policy::DirectConnection());
  headModelChangedSignal.send();
}

void HeadTrackerV4::onHeadModelChanged()
{
  // Runs under the model's signal lock. The processor's lock is not taken: setHeadModel
  // connects to that signal while holding it, and the signal locks itself.
  headModelChangedSignal.send();
}

// Returns the mean confidence of the tracked frames seen with the current model's id: frames at
// 0.8 and 0.6 give count 2 and about 0.7. Entries are kept per id, so returning to an earlier
// model continues its old count. Without a model or an entry, both count and result are 0.
float HeadTrackerV4::headModelConfidence(std::uint32_t& count)
{
  ov::thread::Lock lock(&_mutex);
  count = 0;
  if (!_head_model)
    return 0.0f;
  const auto found = _confidence.find(_head_model->id());
  if (found == _confidence.end())
    return 0.0f;
  count = found->second.count;
  return count == 0 ? 0.0f : found->second.sum / static_cast<float>(count);
}

// The lock is held from building the frame to advancing the counter, so concurrent callers cannot
// get the same frame number. The first image is number 0. If processing throws, the counter stays
// and the next image reuses the number.
void HeadTrackerV4::processImage(const std::shared_ptr<const ov::image::ImageBase>& image,
                                 const ov::timer::PreciseTimeValue& time,
                                 const std::shared_ptr<ov::eod::EngineOutputData>& output_data)
{
  ov::thread::Lock lock(&_mutex);
  auto video_frame = std::make_shared<CameraPack::VideoFrame>();
  video_frame->setSourceImage(image);
  video_frame->setFrameNumber(static_cast<std::uint32_t>(_frame_counter));
  video_frame->setUtcTime(time);
  video_frame->setUpTime(time);
  auto data = VideoPipePack::VideoData::create(1);
  data->setVideoFrames({video_frame});
  data->frameNumber = _frame_counter;
  data->utcTime = time;
  data->upTime = time;
  data->cameraFrameRate = kProcessImageRate;
  data->pipeFrameRate = kProcessImageRate;
  // processVideoData writes to the last output record of a frame, and this is the only one added
  // here, so the caller's object receives the results.
  data->addOutputData(output_data);
  processVideoData(data);
  ++_frame_counter;
}

float HeadTrackerV4::measureRate() const { return endPointRate(); }

float HeadTrackerV4::secondaryValue(int camera) const
{
  ov::thread::Lock lock(&_mutex);
  return _current_state->targetBrightness(static_cast<unsigned>(camera));
}

GainControllerPack::BrightnessReading HeadTrackerV4::brightness(int camera) const
{
  ov::thread::Lock lock(&_mutex);
  GainControllerPack::BrightnessReading reading;
  reading.brightness = _current_state->measuredBrightness(static_cast<unsigned>(camera));
  // The cast is needed because active() is not callable on a const tracker; only its value is
  // read.
  reading.valid = const_cast<HeadTrackerV4*>(this)->active().value() && _current_state->id() != 0;
  return reading;
}

// Example: 1.2 is logged and returned as 1, a following 1.3 gives 1 without a log, then 0.8 passes
// unchanged and re-arms the warning for the next bad value.
double HeadTrackerV4::checkedConfidence(double confidence)
{
  if (confidence >= 0.0 && confidence <= 1.0) {
    _warned_confidence = false;
    return confidence;
  }
  if (!_warned_confidence) {
    _warned_confidence = true;
    Debug::logMessage("WARNING: HeadTrackerV4: tracking confidence " + std::to_string(confidence) +
                          " outside 0 to 1, clamped",
                      DEBUG_CODE_LOCATION);
  }
  // NaN fails both range comparisons above and so arrives here. It needs its own case because
  // std::clamp would hand it back as NaN.
  return std::isnan(confidence) ? 0.0 : std::clamp(confidence, 0.0, 1.0);
}

VideoPipePack::VideoProcessor::Item HeadTrackerV4::processVideoData(const Item& item)
{
  OV_PROFILE_CODE_REGION(region, "zezarededuzuzi!headtrackerv4!HeadTrackerV4::processVideoData!");
  ov::thread::Lock lock(&_mutex);
  VideoPipePack::VideoData& frame = *item;
  const auto eod = std::dynamic_pointer_cast<ov::eod::EngineOutputData>(
      frame.outputDataAt(frame.outputDataCount() - 1));
  DEBUG_PRECONDITION(eod);
  DEBUG_PRECONDITION(eod->timingOutputData());
  DEBUG_PRECONDITION(eod->engineStateOutputData());

  const auto esod = eod->engineStateOutputData();
  // The three records are created before the state runs, because setPublicData later requires each
  // of them, even on a frame without a result.
  if (!esod->headtrackerStateOutputData())
    esod->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(ov::eod::HeadTrackerStateOutputData::OBJECT_ID);
  eod->ensureHeadOutputData();
  eod->ensureFaceOutputData();

  // These values are copied on every frame, so an edit inside the shared settings object takes
  // effect on the next frame without another setSettings call.
  _settings->rdHeadTrackerSettings()->blockOnWorkerThread().set(_settings->blockOnWorkerThread().value());
  const int priority = _settings->workerThreadPriority().value();
  _auto_init_thread->setWorkerPriority(priority);
  _builder_thread->setWorkerPriority(priority);
  _builder_thread->setSaveHeadModel(_settings->autoSaveHeadModel().value());

  // Starts as the current id, so a state that leaves it alone stays current.
  int next_id = _current_state->id();
  const std::shared_ptr<Container::AnyContainer> result = _current_state->processVideoData(item, next_id);

  using FacePtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
  using TrackPtr = std::shared_ptr<HeadTrackerData>;
  if (result && result->contains<FacePtr>())
    frame.extraData().insert(result->get<FacePtr>());
  if (result && result->contains<TrackPtr>()) {
    const TrackPtr hd = result->get<TrackPtr>();
    // Written back into the shared data before it is published, so the extra data, the average,
    // the head record and a state entered with this result all see the corrected value.
    hd->confidence = checkedConfidence(hd->confidence);
    frame.extraData().insert(hd);
    if (hd->valid) {
      // Sent before setPublicData, so a listener gets the pose while the frame's output records
      // are not yet filled.
      poseSignal.send(hd->w_RT_h);
      // Only valid frames with a model count towards the average, so lost frames do not pull it
      // down.
      if (_head_model) {
        Confidence& entry = _confidence[_head_model->id()];
        ++entry.count;
        entry.sum += static_cast<float>(hd->confidence);
      }
    }
  }

  // Has to come before the state change: the records describe the state that handled this frame,
  // and entering the next state could alter the model or flags they are made from.
  setPublicData(frame);

  // Cleared first, so switching the setting off also releases the image kept from the previous
  // frame.
  _current_image.reset();
  if (_settings->storeCurrentTrackingData().value())
    _current_image = frame.videoFrame(0).sourceImage().sourceImage();

  // The same container goes to the state being entered, which is how it receives the face or
  // tracking data just found. An id that the table refuses throws here, after the records were
  // written.
  if (next_id != _current_state->id())
    changeState(next_id, result);

  DEBUG_POSTCONDITION(eod->engineStateOutputData()->headtrackerStateOutputData());
  DEBUG_POSTCONDITION(eod->headOutputData());
  if (_settings->emitFactOutputDataPerFrame().value())
    DEBUG_POSTCONDITION(eod->faceOutputData());
  return item;
}

// Fills the last output record from the extra data that processVideoData stored. The serial is
// written on every frame. Without tracking data only state 0 is added; with invalid data the state
// id and track state 0 are written, while pose, eyeballs and confidence are left untouched.
void HeadTrackerV4::setPublicData(VideoPipePack::VideoData& frame)
{
  const auto eod = std::dynamic_pointer_cast<ov::eod::EngineOutputData>(
      frame.outputDataAt(frame.outputDataCount() - 1));
  const auto htsod = eod->engineStateOutputData()->headtrackerStateOutputData();
  const auto hod = eod->headOutputData();
  const auto fod = eod->faceOutputData();
  DEBUG_PRECONDITION(htsod);
  DEBUG_PRECONDITION(hod);
  DEBUG_PRECONDITION(fod);
  fod->setFaceId(_head_model_serial);

  using TrackPtr = std::shared_ptr<HeadTrackerData>;
  if (!frame.extraData().contains<TrackPtr>()) {
    htsod->setState(0);
    return;
  }
  const HeadTrackerData& hd = *frame.extraData().get<TrackPtr>();
  htsod->setState(hd.stateId);
  hod->setTrackState(hd.valid ? 1 : 0);
  if (hd.valid) {
    ov::facesearch::setHeadPoseOfOutputData(*hod, hd.w_RT_h);
    if (_head_model) {
      // Reference points 0 and 1 enclose the right eye's centre, points 2 and 3 the left one's.
      hod->setEyeballPos(ov::eod::RIGHT_EYE, eyeballCentre(hd.w_RT_h, _head_model->referencePoint(0),
                                                           _head_model->referencePoint(1)));
      hod->setEyeballPos(ov::eod::LEFT_EYE, eyeballCentre(hd.w_RT_h, _head_model->referencePoint(2),
                                                          _head_model->referencePoint(3)));
    }
    hod->setHeadConfidence(hd.confidence);
  }

  // The record made for a completed auto-initialisation waits for a tracked frame: on an
  // untracked one (the completing AUTO_INIT frame itself, the search) it would carry no
  // texture, and the flag would be spent.
  const bool completed = _auto_init_completed && _settings->emitFactOutputDataOnAutoInit().value();
  const bool per_frame = _settings->emitFactOutputDataPerFrame().value();
  if (hd.valid && (completed || per_frame) && _head_model) {
    OV_PROFILE_CODE_REGION(generate,
                           "zezarededuzuzi!headtrackerv4!HeadTrackerV4::processVideoData!generate_fod");
    // Tests the raw flag rather than completed: with only per-frame output enabled, the first
    // tracked record after an auto-initialisation still asks for textures.
    const bool textures = _auto_init_completed || _settings->emitFactOutputDataTextures().value();
    _fod_generator->setFaceOutputData(frame.videoFrame(0), *_head_model, *hod, *fod, textures);
    // Cleared only once a record was made, so a frame that is untracked or lacks a model leaves
    // the request pending.
    _auto_init_completed = false;
  }
}

} // namespace HeadTrackerPack
