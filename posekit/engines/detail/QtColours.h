#pragma once
// Private to posekit/engines: Qt's global colours (Qt::red and so on) as 0xAARRGGBB, for
// the overlays, without a QColor.

#include <QRgb>

namespace ov::engine::detail {

inline constexpr QRgb kRed = 0xFFFF0000;
inline constexpr QRgb kGreen = 0xFF00FF00;
inline constexpr QRgb kBlue = 0xFF0000FF;
inline constexpr QRgb kCyan = 0xFF00FFFF;
inline constexpr QRgb kMagenta = 0xFFFF00FF;
inline constexpr QRgb kYellow = 0xFFFFFF00;

} // namespace ov::engine::detail
