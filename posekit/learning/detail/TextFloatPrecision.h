#pragma once
// Private to posekit/learning: the text forms of the weak classifiers write
// floats in general notation with nine significant digits, which reproduce
// every finite float when read back. The caller's precision is restored.

#include <ostream>

namespace ov::learning::detail {

class TextFloatPrecision
{
public:
  explicit TextFloatPrecision(std::ostream& stream) : _stream(stream), _saved(stream.precision(9))
  {
  }
  ~TextFloatPrecision() { _stream.precision(_saved); }
  TextFloatPrecision(const TextFloatPrecision&) = delete;
  TextFloatPrecision& operator=(const TextFloatPrecision&) = delete;

private:
  std::ostream& _stream;
  std::streamsize _saved;
};

} // namespace ov::learning::detail
