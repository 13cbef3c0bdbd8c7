/*
 * Saves a tree of objects to one file and reads it back, with the whole contents held in memory in
 * between. save and load own that buffer and lend each object of the tree a pointer to it, so
 * nested objects continue at one shared position. saveStructure and loadStructure walk the tree in
 * the same order, which is what lets a file without an index be read back. The write and read
 * primitives work only while the pointer is lent. The busy, invalid and modified marks are settled
 * on both the success and the failure path.
 */
#include "posekit/diagnostics/Saveable.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/detail/ConfigFile.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace IO {

namespace {

using LoadSaveError = Debug::Error<AbstractSaveable>;

const char* const kTitle = "LoadSaveError";

// Line and function come from the caller, so the error points at the check that failed and not at
// this helper. Being noreturn, it can end a function that returns a value, as in readBool and
// scanDouble.
[[noreturn]] void fail(const char* message, const std::string& details, int line,
                       const char* function)
{
  throw LoadSaveError(kTitle, message, details, Debug::CodeLocation(line, __FILE__, function));
}

std::string utf8(const QString& text)
{
  return text.toUtf8().toStdString();
}

// Only the text is lowered, so the needle must be given in lower case. The folding covers A to Z
// alone and does not depend on the locale.
bool containsIgnoringCase(const std::string& text, const char* lowerNeedle)
{
  const std::string needle(lowerNeedle);
  const auto it =
      std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        const char la = (a >= 'A' && a <= 'Z') ? char(a - 'A' + 'a') : a;
        return la == b;
      });
  return it != text.end();
}

// White space as the C locale's isspace sees it.
bool isSpace(int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The space is left out on purpose: readToken uses this test to find where a token ends. Control
// characters, bytes above '~' and the negative end-of-data value all count as separators.
bool isPrintable(int c)
{
  return c >= '!' && c <= '~';
}

// Shifting, rather than copying memory, gives the same file whatever the byte order of the
// machine. With 4 bytes, 258 becomes 02 01 00 00. bytes must not exceed the 8 of the buffer.
void putLittleEndian(detail::ConfigFile& file, std::uint64_t bits, int bytes)
{
  char data[8];
  for (int i = 0; i < bytes; ++i)
    data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  file.put(data, static_cast<std::size_t>(bytes));
}

// Returns false when the data ends early; the bytes read up to then are consumed and bits holds
// only part of the value, so callers must not use it.
bool getLittleEndian(detail::ConfigFile& file, std::uint64_t& bits, int bytes)
{
  bits = 0;
  for (int i = 0; i < bytes; ++i) {
    const int c = file.get();
    if (c < 0)
      return false;
    bits |= static_cast<std::uint64_t>(c) << (8 * i);
  }
  return true;
}

// Text files written elsewhere may end their lines in carriage return and line
// feed; the readers see every such pair as one line feed, as a text-mode C
// stream on such a platform would hand it over.
std::string normaliseLineEnds(std::string text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the carriage return of a pair is dropped; the line feed is copied by the next turn. A
    // carriage return standing alone stays, and readLine and readToken still treat it as a line
    // end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    out += text[i];
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------------------
// AbstractSaveable

AbstractSaveable::AbstractSaveable() = default;

// A copy starts with no sub-objects, no file and all marks clear, so it never points into the
// structure of the original or into a save or load that is running there.
AbstractSaveable::AbstractSaveable(const AbstractSaveable&) {}

// The target keeps its own sub-objects and marks. Assigned values therefore do not count as a
// modification unless setModified is called.
AbstractSaveable& AbstractSaveable::operator=(const AbstractSaveable&)
{
  return *this;
}

AbstractSaveable::~AbstractSaveable() = default;

// ---------------------------------------------------------------------------
// Saveable: state

Saveable::~Saveable() = default;

bool Saveable::isInvalid() const
{
  return _invalid;
}

void Saveable::setModified()
{
  _modified = true;
}

bool Saveable::isModified() const
{
  if (_modified)
    return true;
  // The marks of sub-objects are looked up on each call instead of being passed upwards, so a
  // changed sub-object needs no link to its parent. The recursion ends because addSubObject
  // refuses cycles.
  return std::any_of(_subObjects.begin(), _subObjects.end(),
                     [](const Saveable* s) { return s->isModified(); });
}

void Saveable::clearModified()
{
  _modified = false;
  for (Saveable* s : _subObjects)
    s->clearModified();
}

// Clears this object's mark alone; unlike clearModified it does not go down into the sub-objects.
void Saveable::clearInvalid()
{
  _invalid = false;
}

bool Saveable::isBusy() const
{
  return _busy;
}

std::string Saveable::header() const
{
  return {};
}

void Saveable::loadConfig() {}

void Saveable::saveConfig() {}

// The order of the calls becomes the order of the records in the file, so changing it makes files
// saved earlier unreadable. All checks come before the list is touched, so a refused object leaves
// it unchanged.
void Saveable::addSubObject(Saveable* object)
{
  DEBUG_PRECONDITION(object != nullptr);
  const Debug::CodeLocation location(__LINE__, __FILE__, "IO::Saveable::addSubObject");
  if (object == this)
    throw Debug::FatalProgramError("Fatal Error", "Cannot add this to list of saveable sub-objects",
                                   location);
  if (std::find(_subObjects.begin(), _subObjects.end(), object) != _subObjects.end())
    throw Debug::FatalProgramError("Fatal Error",
                                   "The object already added to list of sub-objects for object ",
                                   header(), location);
  // If B already lists A, directly or further down, adding B to A would close a loop, and the
  // recursive walks for saving, loading and marks would never end.
  if (object->contains(this))
    throw Debug::FatalProgramError(
        "Fatal Error", "Cannot add sub-object: circular referencing in sub-object structure",
        location);
  _subObjects.push_back(object);
}

bool Saveable::contains(const Saveable* object) const
{
  for (const Saveable* s : _subObjects) {
    if (s == object || s->contains(object))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Saveable: save and load

void Saveable::save(const QString& fileName, bool binary)
{
  // Checked before any state changes: an object whose load failed may hold a mixture of old and
  // new values, which must not replace a good file.
  if (_invalid)
    fail("Object is in invalid state", {}, __LINE__, "IO::Saveable::save");
  _binary = binary;
  _busy = true;
  try {
    const std::string name = utf8(fileName);
    if (fileName.isEmpty())
      fail("Could not open file: ", name, __LINE__, "IO::Saveable::save");
    // The new contents go to a temporary file beside the target, which
    // replaces the target only once it is complete; a failure before that
    // leaves the previous file as it was.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
      fail("Could not open file: ", name, __LINE__, "IO::Saveable::save");
    _fileName = name;
    detail::ConfigFile file;
    _file = &file;
    // The structure is written to memory first, so an error raised by a record, such as a string
    // that cannot be saved, comes before the first byte goes to the device.
    saveStructure();
    const std::string& bytes = file.bytes();
    // The explicit flush matters: commit does not see an error of the last
    // buffered write (a full disk, a file size limit) and would put a
    // truncated file in place.
    errno = 0;
    const qint64 written = out.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // A short write, a failed flush and an error remembered by the device are each enough to give
    // up before the commit.
    if (written != static_cast<qint64>(bytes.size()) || !out.flush() ||
        out.error() != QFileDevice::NoError) {
      // The device's own text of a failed flush says nothing useful.
      const int code = errno;
      const std::string reason =
          utf8(code != 0 ? Debug::Private::systemErrorString(code) : out.errorString());
      out.cancelWriting();
      fail("Could not write file: ", name + ": " + reason, __LINE__, "IO::Saveable::save");
    }
    if (!out.commit())
      fail("Could not write file: ", name + ": " + utf8(out.errorString()), __LINE__,
           "IO::Saveable::save");
  } catch (...) {
    // Nothing reached the file: what the structure holds is still unsaved,
    // though the records written before the failure cleared their marks.
    _file = nullptr;
    // The mark is set on this object only, which is enough for isModified to report the whole
    // structure as unsaved.
    _busy = false;
    _modified = true;
    throw;
  }
  _file = nullptr;
  _busy = false;
  clearModified();
}

// An invalid object is accepted here, unlike in save, because a successful load is what makes it
// valid again.
void Saveable::load(const QString& fileName, bool binary)
{
  _binary = binary;
  _busy = true;
  try {
    const std::string name = utf8(fileName);
    if (fileName.isEmpty())
      fail("Could not open file: ", name, __LINE__, "IO::Saveable::load");
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
      fail("Could not open file: ", name, __LINE__, "IO::Saveable::load");
    const QByteArray data = in.readAll();
    // readAll cannot report a failure through its result, so the device is asked afterwards;
    // otherwise a partial read would be parsed as if it were the whole file.
    if (in.error() != QFileDevice::NoError)
      fail("Could not open file: ", name, __LINE__, "IO::Saveable::load");
    in.close();
    _fileName = name;
    std::string content = data.toStdString();
    // Binary contents must stay untouched: the bytes 0D 0A may be part of a number there, and
    // dropping one would shift everything after it.
    detail::ConfigFile file(binary ? std::move(content) : normaliseLineEnds(std::move(content)));
    _file = &file;
    loadStructure();
  } catch (...) {
    _file = nullptr;
    _busy = false;
    // Some records may already have been applied, so the object is barred from saving until a
    // later load succeeds or clearInvalid is called.
    _invalid = true;
    clearModified();
    throw;
  }
  _file = nullptr;
  _invalid = false;
  _busy = false;
  // Comes last so that modified marks set while values were being applied do not survive the load.
  clearModified();
}

// Must stay in step with loadStructure: header, sub-objects, own records. Nothing in the file says
// which object a record belongs to.
void Saveable::saveStructure()
{
  writeHeader();
  for (Saveable* s : _subObjects)
    saveSubObject(s);
  saveConfig();
}

void Saveable::loadStructure()
{
  readHeader();
  for (Saveable* s : _subObjects)
    loadSubObject(s);
  loadConfig();
}

// The sub-object receives the same buffer, not a copy, so its reads and writes move the position
// the parent continues from. The form is passed on too, since one file cannot mix text and binary.
void Saveable::handOver(Saveable* object)
{
  object->_file = _file;
  object->_fileName = _fileName;
  object->_binary = _binary;
}

// Has to run on failure as well: the buffer is a local variable of save or load, and a pointer
// left behind would outlive it.
void Saveable::releaseFile()
{
  _file = nullptr;
  _busy = false;
}

void Saveable::saveSubObject(Saveable* object)
{
  DEBUG_PRECONDITION(object != nullptr);
  object->_busy = true;
  handOver(object);
  try {
    object->saveStructure();
  } catch (...) {
    object->releaseFile();
    throw;
  }
  object->releaseFile();
  // The mark is cleared before the file is in place; if a later step fails, save marks the top
  // object as modified to make up for it.
  object->clearModified();
}

void Saveable::loadSubObject(Saveable* object)
{
  DEBUG_PRECONDITION(object != nullptr);
  // Set before reading starts, so that an exception at any depth leaves each unfinished sub-object
  // invalid, while those completed earlier stay valid.
  object->_invalid = true;
  object->_busy = true;
  handOver(object);
  try {
    object->loadStructure();
  } catch (...) {
    // The sub-object stays invalid: its load began and did not finish.
    object->releaseFile();
    throw;
  }
  object->_invalid = false;
  object->releaseFile();
  object->clearModified();
}

// Each primitive gets the buffer through this check, so a call outside a running save or load ends
// in a fatal error naming the primitive instead of a null access.
detail::ConfigFile& Saveable::file(const char* function)
{
  if (_file == nullptr)
    throw Debug::FatalProgramError("Fatal Error", "Precondition failure: _file != nullptr",
                                   "_file != nullptr",
                                   Debug::CodeLocation(__LINE__, __FILE__, function));
  return *_file;
}

// ---------------------------------------------------------------------------
// Writing

void Saveable::writeBool(const std::string& label, bool value)
{
  detail::ConfigFile& f = file("IO::Saveable::writeBool");
  if (_binary) {
    putLittleEndian(f, value ? 1 : 0, 1);
    return;
  }
  if (!label.empty())
    f.put(label + ":");
  f.put(value ? "T\n" : "F\n");
}

void Saveable::writeInt(const std::string& label, std::int32_t value)
{
  detail::ConfigFile& f = file("IO::Saveable::writeInt");
  if (_binary) {
    // The cast to unsigned keeps the bit pattern, so negative values survive: -2 is stored as FE
    // FF FF FF and readIntValue turns it back.
    putLittleEndian(f, static_cast<std::uint32_t>(value), 4);
    return;
  }
  // The longest value, -2147483648, takes 11 characters. to_chars adds no terminating zero, so the
  // length is taken from the returned pointer.
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, value);
  if (!label.empty())
    f.put(label + ":");
  f.put(text, static_cast<std::size_t>(result.ptr - text));
  f.put("\n");
}

void Saveable::writeDouble(const std::string& label, double value)
{
  detail::ConfigFile& f = file("IO::Saveable::writeDouble");
  if (_binary) {
    putLittleEndian(f, std::bit_cast<std::uint64_t>(value), 8);
    return;
  }
  // Twenty digits after the point and an exponent of at least two digits,
  // always with a "." whatever the process's locale says.
  char text[64];
  // At most 28 characters are needed: sign, digit, point, 20 digits, "e", its sign and three
  // exponent digits. 0.5 is written as 5.00000000000000000000e-01.
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 20);
  if (!label.empty())
    f.put(label + ":");
  f.put(text, static_cast<std::size_t>(result.ptr - text));
  f.put("\n");
}

void Saveable::writeString(const std::string& label, const std::string& value)
{
  detail::ConfigFile& f = file("IO::Saveable::writeString");
  // The reader ends a value at the next double quote and a record at the next
  // line feed: such a value would come back cut.
  if (value.find_first_of("\"\n") != std::string::npos)
    fail("Cannot save a string holding a double quote or a line feed: ", value, __LINE__,
         "IO::Saveable::writeString");
  if (_binary) {
    // Strings keep their quotes and line feed in the binary form too, which lets readString use
    // the same steps for both.
    f.put("\"" + value + "\"\n");
    return;
  }
  if (!label.empty())
    f.put(label + ":");
  f.put("\"" + value + "\"\n");
}

void Saveable::writeHeader()
{
  detail::ConfigFile& f = file("IO::Saveable::writeHeader");
  if (_binary)
    return;
  const std::string text = header();
  if (!text.empty())
    f.put("-- " + text + " --\n");
}

// ---------------------------------------------------------------------------
// Reading

std::string Saveable::readToChar(char c)
{
  // The closing character is consumed but not returned. Reaching the end of the data is an error
  // here, whereas readLine accepts it as the end of the line.
  detail::ConfigFile& f = file("IO::Saveable::readToChar");
  std::string text;
  for (;;) {
    const int ch = f.get();
    if (ch < 0)
      fail("Unexpected end of file", {}, __LINE__, "IO::Saveable::readToChar");
    if (ch == static_cast<unsigned char>(c))
      return text;
    text += static_cast<char>(ch);
  }
}

std::string Saveable::readLine()
{
  detail::ConfigFile& f = file("IO::Saveable::readLine");
  std::string text;
  for (;;) {
    const int ch = f.get();
    if (ch < 0 || ch == '\n' || ch == '\r')
      return text;
    text += static_cast<char>(ch);
  }
}

std::string Saveable::readToken()
{
  detail::ConfigFile& f = file("IO::Saveable::readToken");
  int ch = f.get();
  // Loops because several comment lines may follow each other, with blank space between them. A
  // semicolon opens a comment only where a token would begin; inside a token it is an ordinary
  // character.
  for (;;) {
    while (ch >= 0 && !isPrintable(ch))
      ch = f.get();
    if (ch != ';')
      break;
    // A comment: the rest of the line is skipped.
    while (ch >= 0 && ch != '\n' && ch != '\r')
      ch = f.get();
  }
  std::string token;
  // The separator after the token is consumed as well, so after "T" and a line feed the next read
  // starts on the following line.
  while (ch >= 0 && isPrintable(ch)) {
    token += static_cast<char>(ch);
    ch = f.get();
  }
  return token;
}

void Saveable::readParameterName(const std::string& label)
{
  detail::ConfigFile& f = file("IO::Saveable::readParameterName");
  if (_binary || label.empty())
    return;
  const std::size_t start = f.position();
  const std::string text = readToChar(':');
  // The label only has to occur somewhere in the text before the colon, so leading blanks or extra
  // words do no harm. A label that itself holds a colon would never match, because the text is cut
  // at the first one.
  if (text.find(label) == std::string::npos) {
    // Going back to the start lets a caller that catches the error try another name at the same
    // place.
    f.seek(start);
    fail("Bad parameter name: ", text + " Expected: " + label, __LINE__,
         "IO::Saveable::readParameterName");
  }
}

bool Saveable::readBool(const std::string& label)
{
  try {
    readParameterName(label);
  } catch (const LoadSaveError& e) {
    // The inner message becomes the details of the new error, so the expected and the found name
    // are both kept.
    fail("Failed to read bool: ", e.messageText(), __LINE__, "IO::Saveable::readBool");
  }
  if (_binary) {
    std::uint64_t bits = 0;
    if (!getLittleEndian(file("IO::Saveable::readBool"), bits, 1))
      fail("Binary value not read successfully", {}, __LINE__, "IO::Saveable::readBool");
    if (bits > 1)
      fail("Binary value not valid - should be 0 or 1", {}, __LINE__, "IO::Saveable::readBool");
    return bits == 1;
  }
  const std::string token = readToken();
  if (token == "T" || token == "t")
    return true;
  if (token == "F" || token == "f")
    return false;
  fail("Bad value for boolean parameter: ", label + ". Value was " + token, __LINE__,
       "IO::Saveable::readBool");
}

std::int32_t Saveable::readInt(const std::string& label)
{
  try {
    readParameterName(label);
  } catch (const LoadSaveError& e) {
    fail("Failed to read integer: ", e.messageText(), __LINE__, "IO::Saveable::readInt");
  }
  // Outside the try block, so errors about the value itself keep their own message and only name
  // errors are reworded.
  return readIntValue();
}

std::int32_t Saveable::readIntValue()
{
  detail::ConfigFile& f = file("IO::Saveable::readIntValue");
  if (_binary) {
    std::uint64_t bits = 0;
    if (!getLittleEndian(f, bits, 4))
      fail("Binary value not read successfully", {}, __LINE__, "IO::Saveable::readIntValue");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  }
  // As scanf's "%d\n": white space, an optional sign, digits, then any white
  // space after them; a value beyond 32 bits is refused instead of wrapping.
  while (isSpace(f.peek()))
    f.get();
  std::string text;
  if (f.peek() == '+' || f.peek() == '-')
    text += static_cast<char>(f.get());
  while (f.peek() >= '0' && f.peek() <= '9')
    text += static_cast<char>(f.get());
  // Refuses an empty text and a sign without digits, so from_chars below is given at least one
  // digit.
  if (text.empty() || text.back() < '0' || text.back() > '9')
    fail("Could not read integer.", {}, __LINE__, "IO::Saveable::readIntValue");
  // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  std::int32_t value = 0;
  const auto result = std::from_chars(begin, text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    fail("Integer value out of range: ", text, __LINE__, "IO::Saveable::readIntValue");
  // Takes the line end, and any blank lines, so that the next record starts directly at its name.
  while (isSpace(f.peek()))
    f.get();
  return value;
}

double Saveable::readDouble(const std::string& label)
{
  try {
    readParameterName(label);
    // Inside the try block, unlike the value in readInt, so a refused number is reported together
    // with its label.
    return scanDouble();
  } catch (const LoadSaveError& e) {
    fail("Failed to read double: ", label + ": " + e.messageText(), __LINE__,
         "IO::Saveable::readDouble");
  }
}

double Saveable::scanDouble()
{
  if (_binary) {
    std::uint64_t bits = 0;
    if (!getLittleEndian(file("IO::Saveable::scanDouble"), bits, 8))
      fail("Error reading binary floating point value", {}, __LINE__, "IO::Saveable::scanDouble");
    const double value = std::bit_cast<double>(bits);
    if (std::isinf(value) && value > 0)
      fail("Encountered infinite value reading floating point value", {}, __LINE__,
           "IO::Saveable::scanDouble");
    if (std::isnan(value))
      fail("Encountered NAN reading floating point value", {}, __LINE__,
           "IO::Saveable::scanDouble");
    return value;
  }
  const std::string token = readToken();
  struct Refusal
  {
    const char* text;
    const char* message;
  };
  // The order matters: "-1.#INF" also contains "1.#INF", so the negative entry has to be tried
  // first. The table also has to come before the general "inf" search, which would match both.
  static const Refusal refusals[] = {
      {"-1.#INF", "Encountered negative infinity reading floating point value"},
      {"1.#INF", "Encountered positive infinity reading floating point value"},
      {".#IND", "Encountered indefinite number reading floating point value"},
      {".#NAN", "Encountered NAN reading floating point value"},
  };
  for (const Refusal& r : refusals) {
    if (token.find(r.text) != std::string::npos)
      fail(r.message, {}, __LINE__, "IO::Saveable::scanDouble");
  }
  // This C library writes "inf", "-inf", "nan" and "-nan", others "INF" or
  // "NaN": all of them are refused, in any case.
  if (containsIgnoringCase(token, "inf"))
    fail("Encountered infinity reading floating point value", {}, __LINE__,
         "IO::Saveable::scanDouble");
  if (containsIgnoringCase(token, "nan"))
    fail("Encountered NAN reading floating point value", {}, __LINE__, "IO::Saveable::scanDouble");

  // Converted as "%le" would, but always with "." as the decimal point.
  const char* begin = token.data();
  const char* end = token.data() + token.size();
  // from_chars takes no plus sign, so it is skipped. In "+-5" it is left in place, so the text is
  // refused instead of being read as -5.
  if (begin != end && *begin == '+' && begin + 1 != end && *(begin + 1) != '-')
    ++begin;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  if (result.ec == std::errc())
    return value;
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: too large is an infinity, too small
    // becomes the nearest double (zero or a subnormal), as strtod gives.
    long double wide = 0.0L;
    // The wider type tells the two cases apart where its range is larger: 1e400 comes out above 1
    // and is refused, 1e-400 is narrowed to zero. A number out of range even here ends in the
    // error below.
    const auto w = std::from_chars(begin, end, wide, std::chars_format::general);
    if (w.ec == std::errc()) {
      if (std::fabs(wide) > 1.0L)
        fail("Encountered infinity reading floating point value", {}, __LINE__,
             "IO::Saveable::scanDouble");
      return static_cast<double>(wide);
    }
  }
  fail("Badly formed ascii floating point value", {}, __LINE__, "IO::Saveable::scanDouble");
}

std::string Saveable::readString(const std::string& label)
{
  std::string value;
  try {
    readParameterName(label);
    // Skips to the opening quote; the next call collects the text up to the closing one, and the
    // last drops the rest of the line. From name:"left" the value is left.
    readToChar('"');
    value = readToChar('"');
    readToChar('\n');
  } catch (const LoadSaveError& e) {
    fail("Failed to read string: ", e.messageText(), __LINE__, "IO::Saveable::readString");
  }
  return value;
}

void Saveable::readHeader()
{
  if (_binary)
    return;
  const std::string text = header();
  if (text.empty())
    return;
  // The line feed that readLine removed is put back so that the match must reach the end of the
  // line: "-- Rig -- old" does not pass for the header "Rig".
  const std::string line = readLine() + "\n";
  if (line.find("-- " + text + " --\n") == std::string::npos)
    fail("Header not found: ", text, __LINE__, "IO::Saveable::readHeader");
}

} // namespace IO
