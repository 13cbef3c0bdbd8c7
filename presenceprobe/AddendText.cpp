/*
 * Converts the addend with std::to_chars and std::from_chars, which ignore the locale.
 */
#include "presenceprobe/AddendText.h"

#include <charconv>

namespace presenceprobe {

QByteArray formatAddend(float value)
{
  // The largest float needs 44 characters: a sign, 39 digits, the point and 3 decimals.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                    std::chars_format::fixed, 3);
  return QByteArray(text, static_cast<int>(result.ptr - text));
}

double parseAddend(const QByteArray& text)
{
  const char* p = text.constData();
  const char* end = p + text.size();
  while (p != end &&
         (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
    ++p;
  bool negative = false;
  // Taken by hand because from_chars accepts no leading plus.
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  double value = 0.0;
  // Another sign after the first is no number, as for strtod.
  if (p == end || *p == '+' || *p == '-')
    return 0.0;
  // Text after the number is ignored, so "1.5x" gives 1.5; a number out of range gives 0.
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc())
    return 0.0;
  return negative ? -value : value;
}

} // namespace presenceprobe
