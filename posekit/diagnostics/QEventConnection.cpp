/*
 * Wraps each slot call in a heap-allocated Qt event and posts it to a target object that each
 * connection creates for itself and releases on destruction.
 */
#include "posekit/diagnostics/QEventConnection.h"

#include "posekit/diagnostics/detail/PostedCallTarget.h"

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
  // Initialised once, even with concurrent first calls, so all events share one type; Qt picks
  // another number if the preferred one is taken.
  static const QEvent::Type type =
      static_cast<QEvent::Type>(QEvent::registerEventType(kPreferredEventType));
  return type;
}

QEventConnection::QEventConnection() : _target(new detail::PostedCallTarget) {}

// Makes its own target: each destructor releases one, so a shared target would be released twice.
QEventConnection::QEventConnection(const QEventConnection& other)
    : ConnectionPolicy(other), _target(new detail::PostedCallTarget)
{
}

QEventConnection::~QEventConnection() { detail::PostedCallTarget::release(_target); }

void QEventConnection::call(const std::function<void()>& packagedCall)
{
  // Qt's queue takes ownership of the event, so it must come from new and is not deleted here.
  QCoreApplication::postEvent(_target, new SignalSlotQEvent(packagedCall), Qt::NormalEventPriority);
}

ov::pattern::signalslot::policy::ConnectionPolicy* QEventConnection::clone() const
{
  return new QEventConnection(*this);
}

} // namespace Pattern
