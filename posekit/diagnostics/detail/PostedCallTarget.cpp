#include "posekit/diagnostics/detail/PostedCallTarget.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/QEventConnection.h"
#include "posekit/diagnostics/detail/SlotCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace Pattern::detail {

namespace {

// Asks the object's own thread to delete it.
QEvent::Type releaseEventType()
{
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

} // namespace

void PostedCallTarget::release(PostedCallTarget* target)
{
  target->_open.store(false);
  QThread* const home = target->thread();
  if (home == QThread::currentThread()) {
    target->deleteWhenIdle();
  } else if (home == nullptr || home->isFinished()) {
    // No loop can deliver to it any more.
    delete target;
  } else {
    // After the calls posted before, which are dropped. A thread that is
    // just ending may never see the request: the object then stays, closed.
    QCoreApplication::postEvent(target, new QEvent(releaseEventType()), Qt::NormalEventPriority);
  }
}

void PostedCallTarget::deleteWhenIdle()
{
  if (_delivering > 0) {
    _released = true;
    return;
  }
  // Qt discards the events still queued for it.
  delete this;
}

void PostedCallTarget::customEvent(QEvent* event)
{
  if (event->type() == releaseEventType()) {
    deleteWhenIdle();
    return;
  }
  if (event->type() != QEventConnection::signalSlotEventType())
    return;
  const auto* callEvent = dynamic_cast<const QEventConnection::SignalSlotQEvent*>(event);
  if (callEvent == nullptr) {
    // Another event under the same number: nothing of ours to run, and an
    // error must not leave through Qt's event loop.
    Debug::logMessage("WARNING: bad cast of a signal/slot event in QEventConnection",
                      DEBUG_CODE_LOCATION);
    return;
  }
  // Posted before the connection ended: never run.
  if (_open.load())
    deliver(callEvent->packagedCall());
}

void PostedCallTarget::deliver(const std::function<void()>& packagedCall)
{
  ++_delivering;
  PATTERN_RUN_SLOT_CALL(packagedCall, "QEventConnection");
  if (--_delivering == 0 && _released)
    delete this; // released during the call; nothing of it is used after
}

} // namespace Pattern::detail
