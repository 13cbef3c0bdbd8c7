#pragma once
// Typed signals and slots.
//
//   struct Receiver
//   {
//     void onFrame(int number);
//     ov::pattern::signalslot::Slot<void(int)> frameSlot{this, &Receiver::onFrame};
//   };
//   ov::pattern::signalslot::Signal<void(int)> frameSignal;
//   frameSignal.connect(receiver.frameSlot, ov::pattern::signalslot::policy::DirectConnection());
//   frameSignal.send(7);
//
// A send delivers its arguments to every connected slot through the
// connection's policy: DirectConnection calls the slot at once on the sending
// thread, while the signal is locked. Slots are walked in a fixed order (by
// the address of their implementation), the same on every send.
//
// Ownership: a Signal and a Slot each own their implementation. A signal holds
// its slots weakly; a slot holds the signals it is connected to. Destroying a
// Slot disconnects it from every signal; destroying a Signal disconnects every
// slot and refuses later connections.
//
// Rules of a send:
// - a slot must not throw; a std::exception from a slot ends the send, and
//   send throws the postcondition exception "Slots are not allowed to thow
//   exceptions" followed by the slot's what();
// - a nested send of the same signal on the sending thread delivers nothing;
// - connecting to the signal during its send throws the signal/slot error
//   "Attempt to connect while signaling.";
// - disconnections during a send take effect when it ends, in request order.
//
// Thread-safe: every operation of a signal or a slot holds that object's
// recursive mutex for its whole run; the lock order is signal before slot.
// Connection policies are the exception: connect clones the policy before it
// locks the signal, and a connection that ends (disconnect, a destroyed slot
// or signal, the end of a send with queued disconnections) has its policy
// destroyed after the signal's mutex is released, before the operation
// returns. A queued policy may then wait for its delivering thread (a FIFO
// connection waits for its thread's current pass) while a slot running there
// sends on or connects to the same signal.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/foundation/String.h"
#include "posekit/foundation/TaggedException.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov::pattern::signalslot {

/// Tag of the errors of signals and slots.
struct SignalSlotError;
using SignalSlotException = ov::exception::detail::Exception<SignalSlotError>;

namespace policy {

/// How a connection delivers a slot call.
class ConnectionPolicy
{
public:
  ConnectionPolicy() = default;
  ConnectionPolicy(const ConnectionPolicy&) = default;
  ConnectionPolicy& operator=(const ConnectionPolicy&) = default;
  /// Runs the packaged call, now or later, on a thread of the policy's choosing.
  virtual void call(const std::function<void()>& packagedCall) = 0;
  /// A new heap copy of the policy.
  virtual ConnectionPolicy* clone() const = 0;
  virtual ~ConnectionPolicy();
};

/// Calls the slot at once on the sending thread.
class DirectConnection : public ConnectionPolicy
{
public:
  void call(const std::function<void()>& packagedCall) override;
  ConnectionPolicy* clone() const override;
};

} // namespace policy

namespace detail {

class SignalImplRoot
{
public:
  virtual ~SignalImplRoot();
};

class SlotImplRoot
{
public:
  virtual ~SlotImplRoot();
};

/// The signals a slot is connected to, in the order of connection. Keeps each
/// of them alive while the connection lasts.
class Signals
{
public:
  using SignalOwner = std::shared_ptr<SignalImplRoot>;

  /// requires: signal is not listed yet.
  void add(const SignalOwner& signal);
  /// requires: signal is listed. The order of the others stays.
  void remove(const SignalOwner& signal);
  bool hasUnvisited() const;
  /// The first entry not yet visited, now marked visited; null when none.
  SignalOwner takeUnvisited();
  bool empty() const noexcept { return _signals.empty(); }

private:
  struct Entry
  {
    SignalOwner signal;
    bool visited;
    bool operator==(const SignalOwner& other) const { return signal == other; }
  };
  std::vector<Entry> _signals;
};

/// Logs a check that failed in a destructor of this module (destructors do
/// not throw).
void reportDestructorCheck(const char* expression, int line, const char* file,
                           const char* function) noexcept;
/// What a nested send does besides delivering nothing.
void nestedSendRefused() noexcept;
/// Throws the postcondition exception for a slot that let e escape, located in doSend of
/// the signal's body source (Signal.cpp), not at a line of this header.
[[noreturn]] void throwSlotThrew(const std::exception& e);

template <class Sig>
class SlotImplBase;
template <class Sig>
class SignalImplBase;

template <class... Args>
class SlotImplBase<void(Args...)> : public SlotImplRoot
{
public:
  using Target = std::function<void(Args...)>;
  using SignalOwner = Signals::SignalOwner;

  explicit SlotImplBase(Target target) : _target(std::move(target)) {}
  ~SlotImplBase() override
  {
    if (!_signals.empty())
      reportDestructorCheck("_signals.empty()", __LINE__, __FILE__,
                            "ov::pattern::signalslot::detail::SlotImplBase::~SlotImplBase");
  }

  virtual void addSignal(const SignalOwner& signal) = 0;
  virtual void removeSignal(const SignalOwner& signal) = 0;
  virtual SignalOwner nextUnvisitedSignal() = 0;
  virtual bool hasUnvisitedSignals() = 0;
  virtual bool hasSignals() = 0;

  /// Set at construction and never changed, so it is read without the lock.
  const Target& target() const noexcept { return _target; }

protected:
  Signals _signals;

private:
  const Target _target;
};

template <class... Args>
class SignalImplBase<void(Args...)> : public SignalImplRoot
{
public:
  using SlotBase = SlotImplBase<void(Args...)>;
  using SignalOwner = std::shared_ptr<SignalImplBase>;
  using SlotOwner = std::shared_ptr<SlotBase>;

  ~SignalImplBase() override
  {
    if (!_slots.empty())
      reportDestructorCheck("_slots.empty()", __LINE__, __FILE__,
                            "ov::pattern::signalslot::detail::SignalImplBase::~SignalImplBase");
  }

  /// Policies of ended connections, destroyed once the signal is unlocked.
  using ReleasedPolicies = std::vector<std::shared_ptr<policy::ConnectionPolicy>>;

  virtual void destroy(const SignalOwner& signal) = 0;
  virtual void disconnectSlot(const SignalOwner& signal, const SlotOwner& slot) = 0;
  virtual bool hasSlots() = 0;
  virtual bool isConnected(const SlotOwner& slot) = 0;
  /// Returns the number of live slots it disconnected.
  virtual std::size_t disconnectAll(const SignalOwner& signal) = 0;
  virtual void connectSlot(const SignalOwner& signal, const SlotOwner& slot,
                           const policy::ConnectionPolicy& connectionPolicy) = 0;
  virtual void send(const Args&... args) = 0;

protected:
  // The full address: on a 64-bit build a narrower key could give two slots
  // one key, and the second would then never be called.
  using Key = std::uintptr_t;
  static Key keyOf(const SlotOwner& slot) { return reinterpret_cast<Key>(slot.get()); }

  /// ownPolicy, the connection's own clone, is taken when the connection is
  /// made; otherwise it stays with the caller, who destroys it unlocked.
  void doConnectSlot(const SignalOwner& signal, const SlotOwner& slot,
                     std::shared_ptr<policy::ConnectionPolicy>& ownPolicy)
  {
    OV_CHECKCONDITION(signal.get() == this);
    if (_sending)
      throw SignalSlotException(ov::string::String("Attempt to connect while signaling."),
                                OV_SOURCE_LOCATION());
    if (_destroyed)
      throw SignalSlotException(ov::string::String("Attempt to connect destroyed signal."),
                                OV_SOURCE_LOCATION());
    const Key key = keyOf(slot);
    if (_slots.count(key) != 0)
      return;
    const auto entry = _slots.emplace(key, Connection{slot, std::move(ownPolicy)}).first;
    try {
      slot->addSignal(signal);
    } catch (...) {
      ownPolicy = std::move(entry->second.policy);
      _slots.erase(entry);
      throw;
    }
  }

  void doSend(ReleasedPolicies& released, const Args&... args)
  {
    if (_sending) {
      nestedSendRefused();
      return;
    }
    _sending = true;
    try {
      for (auto& [key, connection] : _slots) {
        SlotOwner slot = connection.slot.lock();
        if (!slot || isPending(slot))
          continue;
        auto call = [target = slot->target(),
                     arguments = std::tuple<std::decay_t<Args>...>(args...)]() {
          std::apply(target, arguments);
        };
        connection.policy->call(std::function<void()>(std::move(call)));
      }
    } catch (const std::exception& e) {
      finishSend(released);
      throwSlotThrew(e);
    } catch (...) {
      finishSend(released);
      throw;
    }
    finishSend(released);
  }

  void doDisconnectSlot(const SignalOwner& signal, const SlotOwner& slot,
                        ReleasedPolicies& released)
  {
    OV_CHECKCONDITION(signal.get() == this);
    if (_sending) {
      _pending.emplace_back(signal, slot);
      return;
    }
    eraseConnection(signal, slot, released);
  }

  std::size_t doDisconnectAll(const SignalOwner& signal, ReleasedPolicies& released)
  {
    OV_CHECKCONDITION(signal.get() == this);
    std::size_t disconnected = 0;
    for (auto& [key, connection] : _slots) {
      SlotOwner slot = connection.slot.lock();
      if (!slot)
        continue;
      ++disconnected;
      if (_sending)
        _pending.emplace_back(signal, slot);
      else
        slot->removeSignal(signal);
    }
    if (_sending)
      return disconnected;
    for (auto& [key, connection] : _slots)
      released.push_back(std::move(connection.policy));
    _slots.clear();
    return disconnected;
  }

  bool doHasSlots() const noexcept { return !_slots.empty(); }
  bool doIsConnected(const SlotOwner& slot) const { return _slots.count(keyOf(slot)) != 0; }
  void markDestroyed() noexcept { _destroyed = true; }

private:
  struct Connection
  {
    std::weak_ptr<SlotBase> slot;
    std::shared_ptr<policy::ConnectionPolicy> policy;
  };

  // A slot whose disconnection waits for the end of this send (for example
  // one destroyed by an earlier slot) is not called any more.
  bool isPending(const SlotOwner& slot) const
  {
    for (const auto& request : _pending)
      if (request.second == slot)
        return true;
    return false;
  }

  void eraseConnection(const SignalOwner& signal, const SlotOwner& slot,
                       ReleasedPolicies& released)
  {
    auto it = _slots.find(keyOf(slot));
    if (it == _slots.end())
      return;
    released.push_back(std::move(it->second.policy));
    _slots.erase(it);
    slot->removeSignal(signal);
  }

  void finishSend(ReleasedPolicies& released)
  {
    _sending = false;
    // Taken out first: a queued request may release the last owner of a
    // slot, whose destructor must find the list in a sound state.
    std::vector<std::pair<SignalOwner, SlotOwner>> pending;
    pending.swap(_pending);
    for (const auto& request : pending)
      eraseConnection(request.first, request.second, released);
  }

  std::vector<std::pair<SignalOwner, SlotOwner>> _pending;
  std::map<Key, Connection> _slots;
  bool _sending = false;
  bool _destroyed = false;
};

template <class Sig, template <class> class LockPolicy>
class SlotImpl;

template <class... Args, template <class> class LockPolicy>
class SlotImpl<void(Args...), LockPolicy> final
    : public SlotImplBase<void(Args...)>,
      public LockPolicy<SlotImpl<void(Args...), LockPolicy>>
{
  using Base = SlotImplBase<void(Args...)>;
  using Guard = typename LockPolicy<SlotImpl>::Lock;

public:
  using typename Base::SignalOwner;
  using Base::Base;

  void addSignal(const SignalOwner& signal) override
  {
    Guard guard(*this);
    this->_signals.add(signal);
  }
  void removeSignal(const SignalOwner& signal) override
  {
    Guard guard(*this);
    this->_signals.remove(signal);
  }
  SignalOwner nextUnvisitedSignal() override
  {
    Guard guard(*this);
    return this->_signals.takeUnvisited();
  }
  bool hasUnvisitedSignals() override
  {
    Guard guard(*this);
    return this->_signals.hasUnvisited();
  }
  bool hasSignals() override
  {
    Guard guard(*this);
    return !this->_signals.empty();
  }
};

template <class Sig, template <class> class LockPolicy>
class SignalImpl;

template <class... Args, template <class> class LockPolicy>
class SignalImpl<void(Args...), LockPolicy> final
    : public SignalImplBase<void(Args...)>,
      public LockPolicy<SignalImpl<void(Args...), LockPolicy>>
{
  using Base = SignalImplBase<void(Args...)>;
  using Guard = typename LockPolicy<SignalImpl>::Lock;

public:
  using typename Base::ReleasedPolicies;
  using typename Base::SignalOwner;
  using typename Base::SlotOwner;

  // Each `released` is declared before the guard, so the policies it takes go
  // after the mutex is released.
  void destroy(const SignalOwner& signal) override
  {
    ReleasedPolicies released;
    Guard guard(*this);
    this->markDestroyed();
    this->doDisconnectAll(signal, released);
  }
  void disconnectSlot(const SignalOwner& signal, const SlotOwner& slot) override
  {
    ReleasedPolicies released;
    Guard guard(*this);
    this->doDisconnectSlot(signal, slot, released);
  }
  bool hasSlots() override
  {
    Guard guard(*this);
    return this->doHasSlots();
  }
  bool isConnected(const SlotOwner& slot) override
  {
    Guard guard(*this);
    return this->doIsConnected(slot);
  }
  std::size_t disconnectAll(const SignalOwner& signal) override
  {
    ReleasedPolicies released;
    Guard guard(*this);
    return this->doDisconnectAll(signal, released);
  }
  void connectSlot(const SignalOwner& signal, const SlotOwner& slot,
                   const policy::ConnectionPolicy& connectionPolicy) override
  {
    // A clone that is not kept (the slot was connected already, or the
    // connection is refused) goes unlocked too.
    std::shared_ptr<policy::ConnectionPolicy> ownPolicy(connectionPolicy.clone());
    Guard guard(*this);
    this->doConnectSlot(signal, slot, ownPolicy);
  }
  void send(const Args&... args) override
  {
    ReleasedPolicies released;
    Guard guard(*this);
    this->doSend(released, args...);
  }
};

} // namespace detail

template <class Sig, template <class> class LockPolicy = ov::thread::policy::ObjectLevelLockable>
class Slot;
template <class Sig, template <class> class LockPolicy = ov::thread::policy::ObjectLevelLockable>
class Signal;

/// A receiving end: a member function bound to its object. Destroying the
/// handle disconnects it from every signal. Not copyable.
///
/// Bound to a plain pointer, the object must outlive every call in progress.
/// Bound to a weak owner, each call locks it for its whole run: an object
/// whose last other owner goes while its slot runs (a slot that removes its own
/// object) is destroyed when that call returns, and an object already gone is
/// not called.
template <class... Args, template <class> class LockPolicy>
class Slot<void(Args...), LockPolicy>
{
public:
  using Impl = detail::SlotImplBase<void(Args...)>;

  /// requires: "function_pointer != NULL && obj != NULL".
  template <class Object>
  Slot(Object* obj, void (Object::*function_pointer)(Args...))
  {
    // Spelled out: NULL would be expanded inside the macro's expression text.
    if (function_pointer == nullptr || obj == nullptr)
      ov::debug::detail::throwPreconditionFailed("function_pointer != NULL && obj != NULL",
                                                 __LINE__, __FILE__, __PRETTY_FUNCTION__);
    _impl = std::make_shared<detail::SlotImpl<void(Args...), LockPolicy>>(
        [obj, function_pointer](Args... args) { (obj->*function_pointer)(args...); });
  }
  /// requires: "function_pointer != NULL && obj != NULL" (obj not expired).
  template <class Object>
  Slot(std::weak_ptr<Object> obj, void (Object::*function_pointer)(Args...))
  {
    if (function_pointer == nullptr || obj.expired())
      ov::debug::detail::throwPreconditionFailed("function_pointer != NULL && obj != NULL",
                                                 __LINE__, __FILE__, __PRETTY_FUNCTION__);
    _impl = std::make_shared<detail::SlotImpl<void(Args...), LockPolicy>>(
        [obj = std::move(obj), function_pointer](Args... args) {
          if (const std::shared_ptr<Object> held = obj.lock())
            (held.get()->*function_pointer)(args...);
        });
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot()
  {
    try {
      // Each signal either drops the connection now, or, when it is sending on
      // this thread, queues the request with an owner of the implementation,
      // which then lives until that send has ended.
      while (auto root = _impl->nextUnvisitedSignal()) {
        auto signal = std::static_pointer_cast<detail::SignalImplBase<void(Args...)>>(root);
        signal->disconnectSlot(signal, _impl);
      }
    } catch (const ov::exception::InternalException& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    } catch (const std::exception& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    }
  }

  /// Whether some signal holds the slot: a disconnection that waits for the end of a send
  /// still counts. Takes only the slot's lock.
  bool isConnected() const { return _impl->hasSignals(); }

  const std::shared_ptr<Impl>& impl() const noexcept { return _impl; }

private:
  std::shared_ptr<Impl> _impl;
};

/// A sending end. Not copyable.
template <class... Args, template <class> class LockPolicy>
class Signal<void(Args...), LockPolicy>
{
public:
  using Impl = detail::SignalImplBase<void(Args...)>;
  using SlotType = Slot<void(Args...), LockPolicy>;

  Signal() : _impl(std::make_shared<detail::SignalImpl<void(Args...), LockPolicy>>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal()
  {
    try {
      _impl->destroy(_impl);
    } catch (const ov::exception::InternalException& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    } catch (const std::exception& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    }
  }

  /// Connecting a connected slot again changes nothing (its first policy stays).
  void connect(const SlotType& slot, const policy::ConnectionPolicy& connectionPolicy)
  {
    _impl->connectSlot(_impl, slot.impl(), connectionPolicy);
  }
  /// Disconnecting a slot that is not connected does nothing.
  void disconnect(const SlotType& slot) { _impl->disconnectSlot(_impl, slot.impl()); }
  void send(const Args&... args)
  {
    // A slot may destroy this handle; the implementation must outlive the send.
    const std::shared_ptr<Impl> keep = _impl;
    keep->send(args...);
  }
  bool hasSlots() const { return _impl->hasSlots(); }
  bool isConnected(const SlotType& slot) const { return _impl->isConnected(slot.impl()); }
  /// Disconnects every slot; returns how many live slots were connected.
  std::size_t disconnectAll() { return _impl->disconnectAll(_impl); }

  const std::shared_ptr<Impl>& impl() const noexcept { return _impl; }

private:
  std::shared_ptr<Impl> _impl;
};

/// The same as signal.connect(slot, connectionPolicy).
template <class Sig, template <class> class LockPolicy>
void connectSlot(const Slot<Sig, LockPolicy>& slot, Signal<Sig, LockPolicy>& signal,
                 const policy::ConnectionPolicy& connectionPolicy)
{
  signal.connect(slot, connectionPolicy);
}

} // namespace ov::pattern::signalslot
