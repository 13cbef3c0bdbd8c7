/*
 * Implements a text value on a shared_ptr to a QString, where a null handle stands for empty.
 * Reads go through qString(), which substitutes a static empty QString, and appends go through
 * qStringForWrite(), which creates a missing one. Copies get a QString object of their own, so
 * changing one String leaves the other alone. Results of Qt calls such as mid() pass through the
 * QString constructor, which turns an empty one back into a null handle.
 */
#include "posekit/foundation/String.h"

#include <QString>

#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace ov::string {

namespace {

// Handed out by reference, so the object has to outlive the call; a function static does, and is
// built on first use.
const QString& emptyQString() noexcept
{
  static const QString empty;
  return empty;
}

std::shared_ptr<QString> holdIfNotEmpty(QString&& text)
{
  if (text.isEmpty())
    return nullptr;
  return std::make_shared<QString>(std::move(text));
}

} // namespace

String::String(const QString& text)
{
  if (!text.isEmpty())
    _text = std::make_shared<QString>(text);
}

String::String(const String& other)
{
  if (!other.isEmpty())
    _text = std::make_shared<QString>(*other._text);
}

String::String(const char* text)
{
  if (text && *text)
    _text = std::make_shared<QString>(QString::fromLatin1(text));
}

String::String(const std::string& text)
{
  if (text.empty())
    return;
  // Qt's sizes are int: rather refuse a text of 2 GiB or more than cut it.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("ov::string::String: text of 2^31 bytes or more");
  _text =
      std::make_shared<QString>(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

String::String(const char16_t* text)
{
  if (text && *text)
    _text = std::make_shared<QString>(QString::fromUtf16(text));
}

String::String(const char16_t* text, int length)
    : _text(std::make_shared<QString>(text ? QString::fromUtf16(text, length) : QString()))
{
}

String::String(int count, char c)
{
  if (count > 0)
    _text = std::make_shared<QString>(count, QChar::fromLatin1(c));
}

String::~String() = default;

String String::fromAscii(const char* text, int size)
{
  String result;
  // A size of -1 is passed on to Qt, which then stops at the NUL; that may still yield no text,
  // hence holdIfNotEmpty().
  if (text && size != 0)
    result._text = holdIfNotEmpty(QString::fromLatin1(text, size));
  return result;
}

String& String::operator=(const String& other)
{
  if (this == &other)
    return *this;
  // Empty input drops the handle, while an existing QString is overwritten in place, so a
  // reference taken from qString() then sees the new text.
  if (other.isEmpty())
    _text.reset();
  else if (_text)
    *_text = *other._text;
  else
    _text = std::make_shared<QString>(*other._text);
  return *this;
}

String& String::operator=(String&& other) noexcept
{
  if (this != &other)
    _text = std::move(other._text);
  return *this;
}

String& String::operator=(const char* text)
{
  String converted(text);
  _text = std::move(converted._text);
  return *this;
}

String& String::operator=(const std::string& text)
{
  // Converting first means that a refused over-long text throws before _text is touched, and the
  // old value stays.
  String converted(text);
  _text = std::move(converted._text);
  return *this;
}

bool String::isEmpty() const noexcept
{
  // The handle alone does not decide: String(u"", 0) and a bare qStringForWrite() leave a QString
  // without text.
  return !_text || _text->isEmpty();
}

int String::length() const noexcept
{
  return _text ? _text->length() : 0;
}

const char16_t* String::utf16() const
{
  if (isEmpty())
    return u"";
  return reinterpret_cast<const char16_t*>(_text->utf16());
}

std::string String::toStdString() const
{
  if (isEmpty())
    return {};
  const QByteArray bytes = _text->toLatin1();
  // Passing the size keeps an embedded NUL from cutting the copy short.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string String::toUtf8() const
{
  if (isEmpty())
    return {};
  const QByteArray bytes = _text->toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const QString& String::qString() const noexcept
{
  return _text ? *_text : emptyQString();
}

QString& String::qStringForWrite()
{
  if (!_text)
    _text = std::make_shared<QString>();
  return *_text;
}

int String::indexOf(const String& needle, int from) const
{
  // A negative from counts back from the end, as in Qt: -1 starts at the last character.
  return qString().indexOf(needle.qString(), from, Qt::CaseSensitive);
}

String String::mid(int position, int n) const
{
  // A position past the end makes Qt return a null QString, which becomes the empty string; n = -1
  // takes the rest.
  return String(qString().mid(position, n));
}

String String::toLower() const
{
  return String(qString().toLower());
}

String& String::operator+=(const String& other)
{
  if (!other.isEmpty())
    qStringForWrite().append(*other._text);
  return *this;
}

String& String::operator+=(char16_t c)
{
  qStringForWrite().append(QChar(c));
  return *this;
}

String String::number(int value, int base)
{
  return String(QString::number(static_cast<qlonglong>(value), base));
}

String String::number(unsigned value, int base)
{
  return String(QString::number(static_cast<qulonglong>(value), base));
}

String String::number(std::int64_t value, int base)
{
  return String(QString::number(static_cast<qlonglong>(value), base));
}

String String::number(std::uint64_t value, int base)
{
  return String(QString::number(static_cast<qulonglong>(value), base));
}

String String::number(double value, char format, int precision)
{
  return String(QString::number(value, format, precision));
}

String String::arg(const String& a) const
{
  return String(qString().arg(a.qString(), 0, QLatin1Char(' ')));
}

String String::arg(const String& a1, const String& a2) const
{
  // Filling both at once matters: "%1-%2" with "%2" and "x" gives "%2-x", while two single arg()
  // calls would give "x-x".
  return String(qString().arg(a1.qString(), a2.qString()));
}

String String::arg(const String& a1, const String& a2, const String& a3) const
{
  return String(qString().arg(a1.qString(), a2.qString(), a3.qString()));
}

bool operator==(const String& a, const String& b)
{
  if (a.isEmpty() || b.isEmpty())
    return a.isEmpty() && b.isEmpty();
  return a.qString() == b.qString();
}

bool operator<(const String& a, const String& b)
{
  // Empty against empty is false, which keeps this a strict ordering usable for sorted containers.
  if (a.isEmpty())
    return !b.isEmpty();
  if (b.isEmpty())
    return false;
  return a.qString() < b.qString();
}

String operator+(const String& a, const String& b)
{
  String result(a);
  result += b;
  return result;
}

String operator+(const String& a, const char* b)
{
  String result(a);
  // Goes through fromAscii(), where a null b appends nothing.
  result += String::fromAscii(b, -1);
  return result;
}

String operator+(const char* a, const String& b)
{
  String result(a);
  result += b;
  return result;
}

std::ostream& operator<<(std::ostream& out, const String& s)
{
  if (!s.isEmpty())
    out << s.toStdString();
  return out;
}

std::istream& operator>>(std::istream& in, String& s)
{
  std::string word;
  // On failure s is cleared rather than left as it was, and the stream keeps its fail state for
  // the caller to test.
  if (in >> word)
    s = word;
  else
    s = String();
  return in;
}

} // namespace ov::string
