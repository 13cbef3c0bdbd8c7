#pragma once
// Folder-private: watches the widget a renderer draws into and sends `notification`
// when the widget is destroyed or is about to change parent, so that the renderer can
// drop the context it made for the widget's window. Never consumes an event.

#include "posekit/foundation/Signal.h"

#include <QObject>

class QEvent;
class QWidget;

namespace RenderPack::detail {

class QWidgetNotificationHandler : public QObject
{
  Q_OBJECT
public:
  explicit QWidgetNotificationHandler(QWidget* widget);
  ~QWidgetNotificationHandler() override;

  ov::pattern::signalslot::Signal<void()> notification;

public Q_SLOTS:
  void objectDestroyed(QObject* object);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* _widget;
};

} // namespace RenderPack::detail
