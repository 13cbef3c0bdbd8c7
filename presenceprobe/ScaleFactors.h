#pragma once
// The display scale factors of the tuning dialogs: sx and sy are the logical
// dots per inch of a dialog divided by 96. Every layout length L is used as
// the integer part of L * sx (horizontal) or L * sy (vertical).
//
// Process-wide; bound to the user-interface thread. Each dialog that lays
// itself out takes them from itself.

#include <QPoint>
#include <QRect>

class QPaintDevice;

namespace presenceprobe {

struct ScaleFactors
{
  float sx = 1.0f;
  float sy = 1.0f;
};

/// The process-wide factors (1, 1 until a dialog takes them).
ScaleFactors scaleFactors();
/// Takes the factors from the device's logical dots per inch.
void takeScaleFactorsFrom(const QPaintDevice& device);
/// The factors of a device, without keeping them.
ScaleFactors scaleFactorsOf(const QPaintDevice& device);

/// The integer parts of L * sx and L * sy.
int scaledX(int length);
int scaledY(int length);
/// A rectangle of skin pixels (left, top, right, bottom as the skin gives
/// them, right and bottom exclusive) scaled corner by corner.
QRect scaledRect(int left, int top, int right, int bottom);

} // namespace presenceprobe
