#pragma once
// The head tracker callbacks of the C interface: the adapters that sit on an
// engine's output signal and call a client's head pose or face data callback
// for every frame, and their tables.
//
// An adapter's slot is connected directly, so receiveEOD runs on the engine's
// end-point thread while the signal is locked, and takes the adapter's own
// (recursive) lock for the whole frame, the client's call included. The slot
// holds the adapter weakly and locks it for each call, so a frame in delivery
// keeps its adapter alive to its end: a callback that unregisters itself, or
// whose adapter another slot of the same frame removes, finishes on a live
// adapter, which goes when the call returns.
//
// setCallback connects once, outside the lock, and then stores the client's
// pair under it: a replacement waits for a call in progress (made from inside
// that call, on its thread, it does not wait), and the next frame sees the new
// pair. disconnect waits for a frame in delivery on another thread; from the
// delivering thread itself the disconnection takes effect when the send ends.
//
// The tables map an engine handle to its adapter of that kind and are touched
// only under apiMutex. Destroying an engine leaves its adapters in the tables,
// disconnected with the engine's signal; a later registration under the same
// handle value finds them and connects them to the new engine.

#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/ov_api.h"

#include <map>
#include <memory>

namespace ov::miravue {

/// The adapter of one kind of client callback (its function type).
template <class ClientCallback>
class CallbackAdapter : public std::enable_shared_from_this<CallbackAdapter<ClientCallback>>
{
public:
  using Callback = ClientCallback;
  using EODAndImage = ov::engine::EngineInterface::EODAndImage;

  /// Unconnected, without a callback; engine is the handle it is registered under.
  static std::shared_ptr<CallbackAdapter> create(ovEngineHandle engine);
  ~CallbackAdapter();
  CallbackAdapter(const CallbackAdapter&) = delete;
  CallbackAdapter& operator=(const CallbackAdapter&) = delete;

  /// Whether the slot is connected to its engine's output signal (the only signal it is
  /// ever connected to; an engine that goes disconnects it). Takes no engine lock.
  bool isConnected() const;
  /// Connects the slot to the engine's output signal unless it is connected, then stores
  /// the pair.
  /// - requires: callback is not null.
  /// - throws the signal's "Attempt to connect while signaling." when a connection is
  ///   needed during a send of that signal (the registering export refuses that first).
  void setCallback(ov::engine::EngineInterface& engine, void* userData, Callback callback);
  /// Disconnects the slot from every signal; no frame reaches the adapter after it returns,
  /// except one that the calling thread is delivering itself.
  void disconnect();
  /// The slot's body: one frame.
  void receiveEOD(const EODAndImage& eod);

private:
  using Slot = ov::engine::EngineInterface::OutputDataSlot;

  explicit CallbackAdapter(ovEngineHandle engine) : _engine(engine) {}

  ov::thread::Mutex _lock;
  void* _userData = nullptr;
  Callback _callback = nullptr;
  const ovEngineHandle _engine;
  std::unique_ptr<Slot> _slot;
};

using HeadPoseCallbackAdapter = CallbackAdapter<ovHTHeadPoseCallback>;
using FaceDataCallbackAdapter = CallbackAdapter<ovHTFaceDataCallback>;

std::map<ovEngineHandle, std::shared_ptr<HeadPoseCallbackAdapter>>& headPoseCallbackAdapters();
std::map<ovEngineHandle, std::shared_ptr<FaceDataCallbackAdapter>>& faceDataCallbackAdapters();

/// Empties both tables, head pose first; each adapter is disconnected as it goes.
void clearCallbackAdapters();

} // namespace ov::miravue
