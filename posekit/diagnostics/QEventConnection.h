#pragma once
// A connection policy that delivers slot calls as Qt events to the thread
// that made the connection: `call` posts each call to the policy object, and
// the slot runs later from that thread's Qt event loop, in posting order, and
// only while that loop runs. Sends on the receiving thread itself are queued
// the same way.
//
//   signal.connect(slot, Pattern::QEventConnection());  // a prototype is enough
//
// The signal keeps a clone made on the connecting thread; removing the
// connection (disconnect, or destroying the slot or the signal) deletes the
// clone, and Qt discards the calls still queued for it, so they never run.
//
// Threading: `call` is thread-safe. The clone is a QObject of the connecting
// thread: delete it (end the connection) on that thread, or while that
// thread's event loop does not run. A slot that throws is logged as a
// warning and the loop goes on.

#include "posekit/foundation/Signal.h"

#include <QEvent>
#include <QObject>

#include <functional>

namespace Pattern {

class QEventConnection : public ov::pattern::signalslot::policy::ConnectionPolicy, public QObject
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

  /// A QObject without parent, of the constructing thread.
  QEventConnection();
  /// A new policy object of the calling thread; nothing else is shared.
  QEventConnection(const QEventConnection& other);
  QEventConnection& operator=(const QEventConnection&) = delete;
  ~QEventConnection() override;

  /// Posts a copy of the call at normal priority; returns at once.
  void call(const std::function<void()>& packagedCall) override;
  /// A new QEventConnection of the calling thread; the caller owns it.
  ConnectionPolicy* clone() const override;

protected:
  /// Runs the packaged call of an event of the calls' type.
  void customEvent(QEvent* event) override;
};

} // namespace Pattern
