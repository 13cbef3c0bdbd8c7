#pragma once
// The x-offset addend as the user settings hold it: text of the form "%.3f",
// written and read in the C locale whatever the user's locale is (a German
// locale would otherwise write "0,300").

#include <QByteArray>

namespace presenceprobe {

/// "%.3f" of value in the C locale: 0.3f gives "0.300", -1.25f "-1.250".
QByteArray formatAddend(float value);

/// The number a C decimal conversion reads from text: leading white space, a
/// sign, digits, a point and more digits; 0 when no number begins the text.
double parseAddend(const QByteArray& text);

} // namespace presenceprobe
