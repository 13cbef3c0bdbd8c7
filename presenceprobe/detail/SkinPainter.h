#pragma once
// Private to presenceprobe: what the mode dialog and the wizards paint alike
// (the skin's ids and colours, the title and the button labels).

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QPoint;
class QWidget;

namespace presenceprobe::detail {

inline constexpr int kBackgroundImage = 6035;
inline constexpr int kCloseImage = 6039;
inline constexpr int kCloseHoverImage = 6040;
inline constexpr int kButtonImage = 6041;
inline constexpr int kButtonHoverImage = 6042;
inline constexpr int kButtonDisabledImage = 6048;
inline constexpr int kLogoImage = 6062;

inline const QColor kButtonText(255, 255, 255);
inline const QColor kButtonHoverText(255, 246, 0);
inline const QColor kButtonDisabledText(127, 127, 127);
inline const QColor kTitleText(83, 87, 90);
inline const QColor kPaneText(5, 6, 6);
inline const QColor kTextAreaFrame(155, 166, 146);

/// The skin's size, 729 x 353, scaled.
QRect windowRect();
QRect captionBand();
QRect logoRect();
QRect closeButtonRect();
/// The title rectangle (8, 6)-(560, 21), its left edge right of the logo.
QRect titleRect();

/// The themed status text's counterpart: the system's general font.
QFont statusFont();
/// The title font: the default sans-serif family, bold, pixelHeight pixels high.
QFont titleFont(int pixelHeight);

/// "Calibrix" in the title colour, one line, vertically centred in titleRect().
void drawTitle(QPainter& painter, int pixelHeight);
/// A button's label, one line, centred in the button.
void drawButtonLabel(QPainter& painter, const QRect& button, const QString& label,
                     const QColor& colour);

/// The hover flag of a button (any area of window) for the pointer at point;
/// a flag that changes repaints the button.
void trackHover(QWidget& window, const QRect& button, const QPoint& point, bool& hovered);

/// Sizes the window to the scaled skin and centres it on the primary screen.
void centreOnScreen(QWidget& window);

} // namespace presenceprobe::detail
