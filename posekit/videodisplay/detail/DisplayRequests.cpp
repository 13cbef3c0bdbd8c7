/*
 * Turns repaint and geometry requests into direct widget calls on the main thread and into posted
 * events elsewhere, which handleRequestEvent later turns into the same widget calls. It also holds
 * the rounding of size hints and a clamp.
 */
#include "posekit/videodisplay/detail/DisplayRequests.h"

#include "posekit/foundation/ThreadRegistry.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>

namespace videoLib::Private {

QEvent::Type repaintEventType()
{
  // Registered once, even when threads arrive together, so sender and handler compare the same
  // number.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(1593));
  return type;
}

QEvent::Type geometryEventType()
{
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(1594));
  return type;
}

namespace {

void request(QWidget& widget, QEvent::Type type)
{
  if (ov::thread::ThreadRegistry::isMainThread()) {
    if (type == repaintEventType())
      widget.update();
    else
      widget.updateGeometry();
    return;
  }
  // Qt owns the posted event and deletes it after delivery.
  QCoreApplication::postEvent(&widget, new QEvent(type));
}

int snapped(int value, int increment)
{
  // With increment 16, 100 becomes 96 and 5 becomes 16; an increment of 0 leaves the value alone.
  return increment >= 1 ? increment * std::max(1, value / increment) : value;
}

} // namespace

void requestRepaint(QWidget& widget)
{
  request(widget, repaintEventType());
}

void requestGeometry(QWidget& widget)
{
  request(widget, geometryEventType());
}

bool handleRequestEvent(QWidget& widget, const QEvent& event)
{
  if (event.type() == repaintEventType())
    widget.update();
  else if (event.type() == geometryEventType())
    widget.updateGeometry();
  else
    return false;
  return true;
}

QSize snappedSizeHint(const QSize& hint, const QSize& increment)
{
  return QSize(snapped(hint.width(), increment.width()), snapped(hint.height(), increment.height()));
}

float unitClamped(float value) noexcept
{
  return std::clamp(value, 0.0f, 1.0f);
}

} // namespace videoLib::Private
