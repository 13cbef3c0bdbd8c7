#pragma once
// Private to posekit/learning: the text forms of the weak classifiers. They
// write floats in general notation with nine significant digits, which
// reproduce every finite float when read back, and read each value from a
// line of the form "<label>: <value>". The SVM models' text forms write
// doubles with 17 digits for the same reason.

#include <istream>
#include <ostream>

namespace ov::learning::detail {

/// Sets the precision of the floats written while it lives (9 digits unless told otherwise);
/// the caller's is restored.
class TextFloatPrecision
{
public:
  explicit TextFloatPrecision(std::ostream& stream, std::streamsize digits = 9)
      : _stream(stream), _saved(stream.precision(digits))
  {
  }
  ~TextFloatPrecision() { _stream.precision(_saved); }
  TextFloatPrecision(const TextFloatPrecision&) = delete;
  TextFloatPrecision& operator=(const TextFloatPrecision&) = delete;

private:
  std::ostream& _stream;
  std::streamsize _saved;
};

/// Skips up to `label_width` characters through the ':' that ends the label, extracts the value
/// and skips up to 3 characters through the end of the line. A failed extraction leaves the
/// stream failed (and the value as the extraction left it).
template <class T> void readTextField(std::istream& stream, std::streamsize label_width, T& value)
{
  stream.ignore(label_width, ':');
  stream >> value;
  stream.ignore(3, '\n');
}

} // namespace ov::learning::detail
