#pragma once
// Helpers the display backends share: repaint and geometry requests that are
// safe from any thread, the size hint rule and the logo's stored values.

#include <QEvent>
#include <QSize>

class QWidget;

namespace videoLib::Private {

/// The custom event types of the two requests, registered with Qt on first use (1593 and 1594
/// when those are free) and kept for the life of the process.
QEvent::Type repaintEventType();
QEvent::Type geometryEventType();

/// On the main thread the widget's update (updateGeometry) at once; on any other thread an
/// event of the request's type posted to the widget, whose customEvent handles it.
void requestRepaint(QWidget& widget);
void requestGeometry(QWidget& widget);
/// Handles a request event; false for an event of another type.
bool handleRequestEvent(QWidget& widget, const QEvent& event);

/// The hint reduced, where the increment is at least 1, to a whole multiple of it and never
/// below one increment.
QSize snappedSizeHint(const QSize& hint, const QSize& increment);

/// Whether the display is away from the local console: Qt's offscreen, minimal or vnc
/// platform, or a DISPLAY that names a host (as X forwarding gives).
bool isRemoteDisplay();

/// value clamped to [0, 1].
float unitClamped(float value) noexcept;

} // namespace videoLib::Private
