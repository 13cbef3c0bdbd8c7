/*
 * Wraps one display handle of the tracking library: create fills it, show and destroy act only
 * while it is set, and the destructor releases whatever is left.
 */
#include "viewhub/VideoDisplayWindow.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

namespace viewhub {

VideoDisplayWindow::~VideoDisplayWindow()
{
  destroy();
}

int VideoDisplayWindow::create(ovEngineHandle engine, bool visible)
{
  if (const ovReturnCode rc = ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER);
      rc < 0)
    return rc;
  if (const ovReturnCode rc = ovVideoDisplayCreate(engine, &_display, 0, visible ? 1 : 0); rc < 0)
    return rc;
  // The window is a widget of this process: titled and placed directly.
  ovNativeWindow window = 0;
  ovVideoDisplayGetWindowHandle(_display, &window);
  // A zero handle, or one that Qt knows no widget for, skips the title and placement without
  // failing the create.
  if (QWidget* widget = window ? QWidget::find(WId(window)) : nullptr) {
    widget->setWindowTitle(QString::fromLatin1(kTrackingWindowTitle));
    widget->setGeometry(kTrackingWindowX, kTrackingWindowY, kTrackingWindowWidth,
                        kTrackingWindowHeight);
    widget->update();
  }
  // A negative code here leaves _display set, so exists() stays true until destroy.
  return ovVideoDisplaySetFlags(_display, ovVideoDisplayFlags(kTrackingWindowFlags));
}

void VideoDisplayWindow::show(bool visible)
{
  if (_display)
    ovVideoDisplayShow(_display, visible ? 1 : 0);
}

void VideoDisplayWindow::destroy()
{
  if (_display)
    ovVideoDisplayDestroy(&_display);
  // Nulling the handle makes a second destroy, such as the destructor's, do nothing.
  _display = nullptr;
}

} // namespace viewhub
