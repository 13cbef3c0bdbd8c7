#pragma once
// A widget shown on screen with the GUI loop run until its window is exposed.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace display_testing {

/// Runs the GUI loop until the widget is exposed (at most 3 s) and its pending events are
/// handled.
inline void settle(QWidget& widget)
{
  if (!widget.isVisible())
    widget.show();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 3000 && (!widget.windowHandle() || !widget.windowHandle()->isExposed())) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
}

} // namespace display_testing
