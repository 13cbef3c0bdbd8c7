// The head tracker callbacks: the adapters between an engine's output signal and
// a client's callbacks, their registration, and the latest head pose.

#include "posekit/api/ApiHeadTracker.h"

#include "posekit/api/ApiEngine.h"
#include "posekit/api/ApiEngineData.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/KeptObjects.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/TimingOutputData.h"

#include <mutex>
#include <optional>

namespace ov::miravue {

using EODAndImage = ov::engine::EngineInterface::EODAndImage;

/// What a kind of callback is called with, by its function type.
template <class Callback>
struct KindOf;

/// The head pose of the frame's first face.
template <>
struct KindOf<ovHTHeadPoseCallback>
{
  using Callback = ovHTHeadPoseCallback;
  static constexpr const char* kWarning = "Exception in client ovHTHeadPoseCallback!";

  struct Call
  {
    ovEngineHeadPoseData pose;
    void operator()(Callback callback, void* userData, const ovCameraVideoFrame& frame) const
    {
      callback(userData, pose, frame);
    }
  };

  /// False when the frame has no head record.
  static bool build(const ov::eod::FaceSetOutputData* faceSet, const EODAndImage&, Call& call)
  {
    const auto head = headOutputSubObject(faceSet);
    if (!head)
      return false;
    call.pose = makeHeadPoseData(head.get());
    return true;
  }
};

/// The landmarks and texture of the frame's first face.
template <>
struct KindOf<ovHTFaceDataCallback>
{
  using Callback = ovHTFaceDataCallback;
  static constexpr const char* kWarning = "Exception in client ovHTFaceDataCallback!";

  struct Call
  {
    ovEngineFaceData face;
    std::shared_ptr<ovEngineFaceDataHolder> holder;
    void operator()(Callback callback, void* userData, const ovCameraVideoFrame& frame) const
    {
      callback(userData, face, frame);
    }
  };

  /// False without a head record, or a face record with a landmark or a texture.
  static bool build(const ov::eod::FaceSetOutputData* faceSet, const EODAndImage& eod, Call& call)
  {
    const auto face = faceOutputSubObject(faceSet);
    if (!face || (face->landmarks().empty() && !face->faceTextureOutputData()))
      return false;
    const auto head = headOutputSubObject(faceSet);
    if (!head)
      return false;
    // A copy: the image's chain may change while the client runs.
    const ov::image::coords::ImageTransformChain* const projection = projectionOf(*eod.image);
    const std::optional<ov::image::coords::ImageTransformChain> chain =
        projection ? std::optional(*projection) : std::nullopt;
    call.face = makeFaceData(face.get(), head.get(), chain ? &*chain : nullptr, call.holder);
    return true;
  }
};

template <class Callback>
std::shared_ptr<CallbackAdapter<Callback>> CallbackAdapter<Callback>::create(ovEngineHandle engine)
{
  std::shared_ptr<CallbackAdapter> adapter(new CallbackAdapter(engine));
  adapter->_slot = std::make_unique<Slot>(std::weak_ptr<CallbackAdapter>(adapter), &CallbackAdapter::receiveEOD);
  return adapter;
}

template <class Callback>
CallbackAdapter<Callback>::~CallbackAdapter()
{
  // Disconnecting waits for a frame in delivery; the lock is not held meanwhile.
  disconnect();
}

template <class Callback>
bool CallbackAdapter<Callback>::isConnected() const
{
  return _slot && _slot->isConnected();
}

template <class Callback>
void CallbackAdapter<Callback>::setCallback(ov::engine::EngineInterface& engine, void* userData, Callback callback)
{
  DEBUG_PRECONDITION(callback);
  // Outside the lock: a frame in delivery holds the signal's lock and waits for ours.
  if (!isConnected())
    engine.outputDataSignal().connect(*_slot, ov::pattern::signalslot::policy::DirectConnection());
  std::lock_guard<ov::thread::Mutex> lock(_lock);
  _userData = userData;
  _callback = callback;
}

template <class Callback>
void CallbackAdapter<Callback>::disconnect()
{
  // The slot's destructor disconnects it from every signal; a send in progress on this
  // thread keeps the slot until it ends.
  _slot.reset();
}

template <class Callback>
void CallbackAdapter<Callback>::receiveEOD(const EODAndImage& eod)
{
  using Kind = KindOf<Callback>;
  const ApiSite site = OV_API_SITE;
  std::lock_guard<ov::thread::Mutex> lock(_lock);
  if (!_callback || !eod.image || !eod.outputData)
    return;
  ov::eod::EngineOutputData& output = *eod.outputData;
  const auto timing = timingOf(output);
  if (!timing)
    return;
  toFaceSetLayout(output);
  const auto faceSet = faceSetOf(output, 0);
  typename Kind::Call call{};
  if (!Kind::build(faceSet.get(), eod, call))
    return;

  ovImageHandle image = ImageRegistry::handleOf(eod.image);
  const bool registeredHere = !imageExists(image);
  if (registeredHere)
    image = registerFrameImage(eod.image);
  const ovCameraVideoFrame frame =
      makeVideoFrame(image, static_cast<std::int32_t>(output.frameNumber()), timing.get());
  try {
    const EngineCallbackScope inside(_engine);
    call(_callback, _userData, frame);
  }
  catch (...) {
    site.warn(Kind::kWarning);
  }
  if (registeredHere)
    unregisterImage(image);
}

template class CallbackAdapter<ovHTHeadPoseCallback>;
template class CallbackAdapter<ovHTFaceDataCallback>;

std::map<ovEngineHandle, std::shared_ptr<HeadPoseCallbackAdapter>>& headPoseCallbackAdapters()
{
  static auto& adapters = keptUntilUnload(new std::map<ovEngineHandle, std::shared_ptr<HeadPoseCallbackAdapter>>);
  return adapters;
}

std::map<ovEngineHandle, std::shared_ptr<FaceDataCallbackAdapter>>& faceDataCallbackAdapters()
{
  static auto& adapters = keptUntilUnload(new std::map<ovEngineHandle, std::shared_ptr<FaceDataCallbackAdapter>>);
  return adapters;
}

void clearCallbackAdapters()
{
  headPoseCallbackAdapters().clear();
  faceDataCallbackAdapters().clear();
}

namespace {

template <class Adapter>
ovReturnCode registerCallback(const ApiSite& site, std::map<ovEngineHandle, std::shared_ptr<Adapter>>& table,
                              ovEngineHandle engine_handle, void* user_data, typename Adapter::Callback callback)
{
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    const std::shared_ptr<ov::engine::EngineInterface> engine = engineInterfacePtr(engine_handle);
    const auto entry = table.find(engine_handle);
    // A new connection cannot be made while the engine's signal sends, as it does for as
    // long as one of the engine's callbacks runs on this thread; a replacement needs none.
    const bool connectionNeeded = callback && (entry == table.end() || !entry->second->isConnected());
    if (connectionNeeded && insideCallbackOf(engine_handle)) {
      site.warn("A callback cannot be connected from inside a callback of the same engine");
      return OV_API_RC_NOT_POSSIBLE;
    }
    if (entry != table.end() && callback) {
      entry->second->setCallback(*engine, user_data, callback);
      site.note("Ok (re-registered)");
    }
    else if (entry != table.end()) {
      // Waits for a frame in delivery on another thread; a frame this thread delivers
      // keeps the adapter until its call returns.
      const std::shared_ptr<Adapter> adapter = std::move(entry->second);
      table.erase(entry);
      adapter->disconnect();
      site.note("Ok (unregistered)");
    }
    else if (callback) {
      auto adapter = Adapter::create(engine_handle);
      adapter->setCallback(*engine, user_data, callback);
      table.emplace(engine_handle, std::move(adapter));
      site.note("Ok (registered)");
    }
    else {
      site.warn("No existing callback was registered.");
    }
    return OV_API_RC_OK;
  });
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;

ovReturnCode ovHTRegisterHeadPoseCallback(ovEngineHandle engine_handle, void* user_data,
                                          ovHTHeadPoseCallback callback)
{
  const ApiSite site = OV_API_SITE;
  return registerCallback(site, headPoseCallbackAdapters(), engine_handle, user_data, callback);
}

ovReturnCode ovHTRegisterFaceDataCallback(ovEngineHandle engine_handle, void* user_data,
                                          ovHTFaceDataCallback callback)
{
  const ApiSite site = OV_API_SITE;
  return registerCallback(site, faceDataCallbackAdapters(), engine_handle, user_data, callback);
}

ovReturnCode ovHTCurrentHeadPose(ovEngineHandle engine_handle, ovEngineHeadPoseData* head_pose)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, head_pose))
      return rc;
    const std::shared_ptr<ov::eod::EngineOutputData> output = engineInterfacePtr(engine_handle)->latestOutputData();
    std::shared_ptr<ov::eod::HeadOutputDataV2> head;
    if (output) {
      toFaceSetLayout(*output);
      head = headOutputSubObject(faceSetOf(*output, 0).get());
    }
    *head_pose = makeHeadPoseData(head.get());
    return OV_API_RC_OK;
  });
}
