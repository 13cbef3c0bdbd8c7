/*
 * Feeds one signal from two sources, the widget's destroyed signal and an event filter on the
 * widget, both set up in the constructor.
 */
#include "posekit/rendering/detail/QWidgetNotificationHandler.h"

#include <QEvent>
#include <QWidget>

namespace RenderPack::detail {

QWidgetNotificationHandler::QWidgetNotificationHandler(QWidget* widget) : _widget(widget)
{
  connect(_widget, &QObject::destroyed, this, &QWidgetNotificationHandler::objectDestroyed);
  _widget->installEventFilter(this);
}

QWidgetNotificationHandler::~QWidgetNotificationHandler() = default;

void QWidgetNotificationHandler::objectDestroyed(QObject*)
{
  notification.send();
}

bool QWidgetNotificationHandler::eventFilter(QObject* watched, QEvent* event)
{
  if (watched != _widget)
    return QObject::eventFilter(watched, event);
  // Qt sends this before the parent changes, so listeners run while the old window still stands.
  if (event->type() == QEvent::ParentAboutToChange)
    notification.send();
  return false;
}

} // namespace RenderPack::detail
