#include "posekit/image/matlab/MatlabScriptGrammar.h"

#include "posekit/image/matlab/MatlabParseEventHandler.h"

#include <charconv>
#include <string>
#include <system_error>

namespace ov::image::coords::io::matlab {

namespace {

// Byte classes of the C locale, whatever locale the process has set.
bool isSpace(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isBlank(char c) noexcept
{
  return c == ' ' || c == '\t';
}
bool isDigit(char c) noexcept
{
  return c >= '0' && c <= '9';
}
bool isLetter(char c) noexcept
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isPrintable(char c) noexcept
{
  return c >= 32 && c <= 126;
}

QString latin1(const char* first, const char* last)
{
  return QString::fromLatin1(first, static_cast<int>(last - first));
}

// The decimal exponent of the leading digit of a number whose digits are
// [integer) "." [fraction) and whose exponent is `exponent`, for a number
// that is not zero. Tells an overflow (> 0) from an underflow (< 0) of a
// number that does not fit a double.
long leadingExponent(const char* integer, const char* integerEnd, const char* fraction,
                     const char* fractionEnd, long exponent) noexcept
{
  for (const char* d = integer; d != integerEnd; ++d)
    if (*d != '0')
      return exponent + (integerEnd - d - 1);
  for (const char* d = fraction; d != fractionEnd; ++d)
    if (*d != '0')
      return exponent - (d - fraction + 1);
  return 0;
}

// One pass over the input. Every rule either matches and moves the position
// past what it matched, or fails and leaves the position where it was.
class Parser
{
public:
  Parser(const char* first, const char* last, MatlabParseEventHandler& handler) noexcept
      : _p(first), _end(last), _handler(handler)
  {
  }

  // script = { statement } end
  bool script()
  {
    while (statement()) {
    }
    skip();
    return _p == _end;
  }

private:
  bool at(char c) const noexcept { return _p != _end && *_p == c; }

  void skip() noexcept
  {
    while (_p != _end && isSpace(*_p))
      ++_p;
  }

  void blanks() noexcept
  {
    while (_p != _end && isBlank(*_p))
      ++_p;
  }

  // A literal character after skipped white space.
  bool token(char c) noexcept
  {
    const char* save = _p;
    skip();
    if (at(c)) {
      ++_p;
      return true;
    }
    _p = save;
    return false;
  }

  // statement = assignment { ";" }; the assignment text starts after the
  // skipped white space and ends with the value.
  bool statement()
  {
    const char* save = _p;
    skip();
    const char* start = _p;
    if (!assignment()) {
      _p = save;
      return false;
    }
    _handler.assignmentSignal().send(latin1(start, _p));
    while (token(';')) {
    }
    return true;
  }

  // assignment = leftHandSide "=" value
  bool assignment()
  {
    const char* save = _p;
    if (leftHandSide() && token('=') && value())
      return true;
    _p = save;
    return false;
  }

  // leftHandSide = identifier { "." identifier }, one lexical region.
  bool leftHandSide()
  {
    const char* save = _p;
    skip();
    const char* start = _p;
    if (!identifier()) {
      _p = save;
      return false;
    }
    _handler.variableNameSignal().send(latin1(start, _p));
    for (;;) {
      const char* part = _p;
      if (at('.')) {
        ++_p;
        if (identifier())
          continue;
      }
      _p = part;
      break;
    }
    _handler.leftHandSideSignal().send(latin1(start, _p));
    return true;
  }

  bool identifier() noexcept
  {
    if (_p == _end || !(isLetter(*_p) || *_p == '_'))
      return false;
    ++_p;
    while (_p != _end && (isLetter(*_p) || isDigit(*_p) || *_p == '_'))
      ++_p;
    return true;
  }

  // value = matrix | number | text
  bool value()
  {
    if (matrix())
      return true;
    double ignored = 0.0;
    return number(ignored) || text();
  }

  // A number after skipped white space, read without skipping inside.
  bool number(double& v)
  {
    const char* save = _p;
    skip();
    if (real(v))
      return true;
    _p = save;
    return false;
  }

  // text = "'" { printable other than "'" } "'", white space skipped
  // before every character.
  bool text()
  {
    const char* save = _p;
    if (!token('\''))
      return false;
    for (;;) {
      const char* c = _p;
      skip();
      if (_p != _end && isPrintable(*_p) && *_p != '\'') {
        ++_p;
        continue;
      }
      _p = c;
      break;
    }
    if (token('\''))
      return true;
    _p = save;
    return false;
  }

  // matrix = "[" row { rowSeparator+ row } { rowSeparator } "]"; the part
  // between the brackets is one lexical region.
  bool matrix()
  {
    const char* save = _p;
    if (!token('['))
      return false;
    const char* start = _p - 1;
    skip();
    if (!row()) {
      _p = save;
      return false;
    }
    _handler.endRow();
    for (;;) {
      const char* next = _p;
      if (rowSeparator()) {
        while (rowSeparator()) {
        }
        if (row()) {
          _handler.endRow();
          continue;
        }
      }
      _p = next;
      break;
    }
    while (rowSeparator()) {
    }
    if (!token(']')) {
      _p = save;
      return false;
    }
    _handler.handleMatrix(latin1(start, _p));
    return true;
  }

  // row = element { columnSeparator element } [ columnSeparator ]
  bool row()
  {
    if (!element())
      return false;
    for (;;) {
      const char* next = _p;
      if (columnSeparator() && element())
        continue;
      _p = next;
      break;
    }
    columnSeparator();
    return true;
  }

  bool element()
  {
    double v = 0.0;
    if (!real(v))
      return false;
    _handler.addNumber(v);
    return true;
  }

  // rowSeparator = { blank } (line end | ";") { blank }
  bool rowSeparator() noexcept
  {
    const char* save = _p;
    blanks();
    if (at(';'))
      ++_p;
    else if (!lineEnd()) {
      _p = save;
      return false;
    }
    blanks();
    return true;
  }

  // CR LF, CR or LF, the longest that matches.
  bool lineEnd() noexcept
  {
    if (at('\r')) {
      ++_p;
      if (at('\n'))
        ++_p;
      return true;
    }
    if (at('\n')) {
      ++_p;
      return true;
    }
    return false;
  }

  // columnSeparator = { blank } "," { blank } | blank+
  bool columnSeparator() noexcept
  {
    const char* save = _p;
    blanks();
    if (at(',')) {
      ++_p;
      blanks();
      return true;
    }
    _p = save;
    if (_p != _end && isBlank(*_p)) {
      blanks();
      return true;
    }
    return false;
  }

  const char* digits(const char* p) const noexcept
  {
    while (p != _end && isDigit(*p))
      ++p;
    return p;
  }

  // [+-] (digits ["." [digits]] | "." digits) [(e|E) [+-] digits]. An
  // exponent letter without digits fails the whole number. The value is the
  // correctly rounded double of the text; a number beyond the doubles fails,
  // one below the smallest of them is a zero of its sign.
  bool real(double& v) noexcept
  {
    const char* p = _p;
    const bool negative = p != _end && *p == '-';
    if (p != _end && (*p == '+' || *p == '-'))
      ++p;
    const char* integer = p;
    p = digits(p);
    const char* integerEnd = p;
    const char* fraction = p;
    const char* fractionEnd = p;
    if (p != _end && *p == '.') {
      fraction = p + 1;
      fractionEnd = digits(fraction);
      if (fractionEnd == fraction && integerEnd == integer)
        return false;
      p = fractionEnd;
    } else if (integerEnd == integer) {
      return false;
    }
    long exponent = 0;
    if (p != _end && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool negativeExponent = p != _end && *p == '-';
      if (p != _end && (*p == '+' || *p == '-'))
        ++p;
      const char* exponentDigits = p;
      p = digits(p);
      if (p == exponentDigits)
        return false;
      // Saturated: far beyond any double either way.
      for (const char* d = exponentDigits; d != p && exponent < 100000; ++d)
        exponent = exponent * 10 + (*d - '0');
      if (negativeExponent)
        exponent = -exponent;
    }
    // from_chars takes no "+".
    const char* text = (_p != _end && *_p == '+') ? _p + 1 : _p;
    double parsed = 0.0;
    const std::from_chars_result r = std::from_chars(text, p, parsed, std::chars_format::general);
    if (r.ptr != p)
      return false;
    if (r.ec == std::errc::result_out_of_range) {
      if (leadingExponent(integer, integerEnd, fraction, fractionEnd, exponent) > 0)
        return false;
      parsed = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return false;
    }
    v = parsed;
    _p = p;
    return true;
  }

  const char* _p;
  const char* const _end;
  MatlabParseEventHandler& _handler;
};

} // namespace

bool MatlabScriptGrammar::parse(const char* first, const char* last)
{
  return Parser(first, last, *_handler).script();
}

} // namespace ov::image::coords::io::matlab
