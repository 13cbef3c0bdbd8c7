#pragma once
// The tracking library's text type.
//
// A small value that owns its text through a shared handle on a QString, so
// text is held as UTF-16 and every conversion goes through Qt. The empty
// string holds no QString at all: every construction or assignment from empty
// input leaves the handle null, and every query treats a missing QString and
// an empty QString alike.
//
// 8-bit text in and out is Latin-1: each byte is the character with the same
// code, and on output every character above U+00FF becomes "?". UTF-8 is only
// used where a function says so (toUtf8).
//
// Threading: not synchronised. One object must not be written from two
// threads at once, nor read while it is written; distinct objects (also
// copies of each other) may be used on different threads freely, since they
// share only Qt's implicitly shared, atomically counted character data.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class QString;

namespace ov::string {

class String
{
public:
  /// The empty string.
  String() noexcept = default;
  String(const QString& text);
  String(const String& other);
  String(String&& other) noexcept = default;
  /// NUL-terminated 8-bit text, taken as Latin-1; null gives the empty string.
  String(const char* text);
  /// Exactly text.size() bytes as Latin-1 (NUL bytes become U+0000).
  String(const std::string& text);
  /// NUL-terminated UTF-16 text; null gives the empty string.
  String(const char16_t* text);
  /// UTF-16 text of the given length (-1: up to the terminating 0).
  /// Always holds a QString, which may be empty.
  String(const char16_t* text, int length);
  /// count copies of the Latin-1 character c; count <= 0 gives the empty string.
  String(int count, char c);
  ~String();

  /// size bytes of Latin-1 text (-1: up to the terminating NUL).
  static String fromAscii(const char* text, int size = -1);

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char* text);
  String& operator=(const std::string& text);

  bool isEmpty() const noexcept;
  /// Number of UTF-16 code units.
  int length() const noexcept;
  /// The NUL-terminated UTF-16 text, valid until this string is next modified
  /// or destroyed; a static empty text for the empty string.
  const char16_t* utf16() const;
  /// Latin-1 copy; "?" for characters above U+00FF.
  std::string toStdString() const;
  std::string toUtf8() const;
  /// The held QString, or a static empty one.
  const QString& qString() const noexcept;
  /// The held QString, created empty first when there is none.
  QString& qStringForWrite();

  /// Position of the first occurrence of needle at or after from
  /// (case-sensitive); -1 when absent.
  int indexOf(const String& needle, int from = 0) const;
  String mid(int position, int n = -1) const;
  String toLower() const;

  /// Appends other; an empty other changes nothing.
  String& operator+=(const String& other);
  /// Appends one UTF-16 code unit.
  String& operator+=(char16_t c);
  /// A plain char would be sign-extended into a wrong code unit above 0x7F;
  /// append String(1, c) or a char16_t instead.
  String& operator+=(char c) = delete;

  static String number(int value, int base = 10);
  static String number(unsigned value, int base = 10);
  static String number(std::int64_t value, int base = 10);
  static String number(std::uint64_t value, int base = 10);
  /// QString::number(value, format, precision).
  static String number(double value, char format = 'g', int precision = 6);

  /// Replaces every occurrence of the lowest-numbered place marker (%1 to %99).
  String arg(const String& a) const;
  /// Replaces the lowest markers present by a1, a2 (and a3) in one pass, so a
  /// marker that arrives inside an argument is not replaced again.
  String arg(const String& a1, const String& a2) const;
  String arg(const String& a1, const String& a2, const String& a3) const;

private:
  std::shared_ptr<QString> _text;
};

/// True when both are empty, or both hold the same code units.
bool operator==(const String& a, const String& b);
/// The empty string sorts first; otherwise code units compared numerically
/// from the start, a prefix before the longer text (no locale: "B" < "a").
bool operator<(const String& a, const String& b);

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);

/// Writes toStdString(); nothing for the empty string.
std::ostream& operator<<(std::ostream& out, const String& s);
/// Reads one whitespace-delimited word (Latin-1); a failed read gives the empty string.
std::istream& operator>>(std::istream& in, String& s);

} // namespace ov::string
