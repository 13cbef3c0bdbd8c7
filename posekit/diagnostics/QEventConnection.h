#pragma once
// A connection policy that delivers slot calls as Qt events to the thread
// that made the connection: `call` posts each call to a Qt object of that
// thread, and the slot runs later from that thread's Qt event loop, in
// posting order, and only while that loop runs. Sends on the receiving thread
// itself are queued the same way.
//
//   signal.connect(slot, Pattern::QEventConnection());  // a prototype is enough
//
// The signal keeps a clone made on the connecting thread. Removing the
// connection (disconnect, or destroying the slot or the signal), on any
// thread, ends its delivery: calls still queued never run, and a call that
// the receiving thread runs at that moment finishes there, with everything it
// uses kept alive until its delivery ends.
//
// Threading: `call` is thread-safe, and so is ending the connection. A slot
// that throws is logged as a warning and the loop goes on.

#include "posekit/foundation/Signal.h"

#include <QEvent>

#include <functional>

namespace Pattern {

namespace detail {
class PostedCallTarget;
}

class QEventConnection : public ov::pattern::signalslot::policy::ConnectionPolicy
{
public:
  /// The event that carries one packaged call.
  class SignalSlotQEvent : public QEvent
  {
  public:
    explicit SignalSlotQEvent(const std::function<void()>& packagedCall);
    const std::function<void()>& packagedCall() const { return _packagedCall; }

  private:
    std::function<void()> _packagedCall;
  };

  /// The process-wide event type of the calls, registered with Qt on first
  /// use (1081 when that number is free).
  static QEvent::Type signalSlotEventType();

  /// Delivers to the constructing thread.
  QEventConnection();
  /// Delivers to the calling thread; nothing else is shared.
  QEventConnection(const QEventConnection& other);
  QEventConnection& operator=(const QEventConnection&) = delete;
  /// Ends delivery (see above); any thread.
  ~QEventConnection() override;

  /// Posts a copy of the call at normal priority; returns at once.
  void call(const std::function<void()>& packagedCall) override;
  /// A new QEventConnection of the calling thread; the caller owns it.
  ConnectionPolicy* clone() const override;

private:
  detail::PostedCallTarget* const _target;
};

} // namespace Pattern
