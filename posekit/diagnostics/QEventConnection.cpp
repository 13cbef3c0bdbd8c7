#include "posekit/diagnostics/QEventConnection.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/detail/SlotCall.h"

#include <QCoreApplication>

namespace Pattern {

namespace {
constexpr int kPreferredEventType = 1081;
} // namespace

QEventConnection::SignalSlotQEvent::SignalSlotQEvent(const std::function<void()>& packagedCall)
    : QEvent(signalSlotEventType()), _packagedCall(packagedCall)
{
}

QEvent::Type QEventConnection::signalSlotEventType()
{
  static const QEvent::Type type =
      static_cast<QEvent::Type>(QEvent::registerEventType(kPreferredEventType));
  return type;
}

QEventConnection::QEventConnection() = default;

QEventConnection::QEventConnection(const QEventConnection& other)
    : ConnectionPolicy(other), QObject()
{
}

QEventConnection::~QEventConnection() = default;

void QEventConnection::call(const std::function<void()>& packagedCall)
{
  QCoreApplication::postEvent(this, new SignalSlotQEvent(packagedCall), Qt::NormalEventPriority);
}

ov::pattern::signalslot::policy::ConnectionPolicy* QEventConnection::clone() const
{
  return new QEventConnection();
}

void QEventConnection::customEvent(QEvent* event)
{
  if (event->type() != signalSlotEventType())
    return;
  const auto* callEvent = dynamic_cast<const SignalSlotQEvent*>(event);
  if (callEvent == nullptr) {
    // Another event under the same number: nothing of ours to run, and an
    // error must not leave through Qt's event loop.
    Debug::logMessage("WARNING: bad cast of a signal/slot event in QEventConnection",
                      DEBUG_CODE_LOCATION);
    return;
  }
  PATTERN_RUN_SLOT_CALL(callEvent->packagedCall(), "QEventConnection");
}

} // namespace Pattern
