#pragma once
// The head tracker callbacks of the C interface: the adapters that sit on an
// engine's output signal and call a client's head pose or face data callback
// for every frame, and their tables.
//
// An adapter's slot is connected directly, so receiveEOD runs on the engine's
// end-point thread while the signal is locked, and takes the adapter's own lock
// for the whole frame, the client's call included. setCallback connects (or
// disconnects) outside that lock and then stores the client's pair under it: a
// replacement waits for a call in progress, and the next frame sees the new pair.
// The destructor disconnects first, which waits for a frame in delivery, so an
// adapter never goes while its receiveEOD runs.
//
// The tables map an engine handle to its adapter of that kind and are touched
// only under apiMutex. Destroying an engine leaves its adapters in the tables,
// disconnected with the engine's signal; a later registration under the same
// handle value finds them.

#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/ov_api.h"

#include <map>
#include <memory>

namespace ov::miravue {

/// The adapter of one kind of client callback (its function type).
template <class ClientCallback>
class CallbackAdapter
{
public:
  using Callback = ClientCallback;
  using EODAndImage = ov::engine::EngineInterface::EODAndImage;

  /// Unconnected, without a callback; engine is the handle it is registered under.
  explicit CallbackAdapter(ovEngineHandle engine);
  ~CallbackAdapter();
  CallbackAdapter(const CallbackAdapter&) = delete;
  CallbackAdapter& operator=(const CallbackAdapter&) = delete;

  /// A callback connects the slot to the engine's output signal (once); a null one
  /// disconnects it. Then stores the pair.
  void setCallback(ov::engine::EngineInterface& engine, void* userData, Callback callback);
  /// The slot's body: one frame.
  void receiveEOD(const EODAndImage& eod);

private:
  ov::thread::Mutex _lock;
  void* _userData = nullptr;
  Callback _callback = nullptr;
  const ovEngineHandle _engine;
  std::unique_ptr<ov::engine::EngineInterface::OutputDataSlot> _slot;
};

using HeadPoseCallbackAdapter = CallbackAdapter<ovHTHeadPoseCallback>;
using FaceDataCallbackAdapter = CallbackAdapter<ovHTFaceDataCallback>;

std::map<ovEngineHandle, std::shared_ptr<HeadPoseCallbackAdapter>>& headPoseCallbackAdapters();
std::map<ovEngineHandle, std::shared_ptr<FaceDataCallbackAdapter>>& faceDataCallbackAdapters();

/// Empties both tables, head pose first; each adapter is disconnected as it goes.
void clearCallbackAdapters();

} // namespace ov::miravue
