/*
 * Keeps named settings as "name=value" lines in one text file. SettingsStore reads the file anew
 * for each call and lets SettingsText split it into lines and find the name. A write changes or
 * adds one line in that text and replaces the whole file, so the other lines read keep their order
 * and wording. Numbers pass through conversions that do not depend on the process's locale. The
 * free functions at the end tie particular settings to a store and add their own rules for missing
 * values.
 */
#include "platform/settingsstore/SettingsStore.h"

#include "platform/userfolders/UserFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace platform::settingsstore {
namespace {

bool isBlank(char c) noexcept
{
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) noexcept
{
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

char lowerAscii(char c) noexcept
{
  // Only A to Z are folded, so bytes beyond ASCII must match exactly and the locale has no
  // influence.
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) noexcept
{
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i]))
      return false;
  return true;
}

// The line's name, when it has one (the line holds "=").
std::optional<std::string_view> nameOf(std::string_view line) noexcept
{
  // The first "=" ends the name, so a value may hold further ones.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  return trimmed(line.substr(0, eq));
}

locale_t cLocale()
{
  // Made once and kept for the process: strtod_l needs a locale object.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

QString qPath(const std::string& path)
{
  return QString::fromLocal8Bit(path.data(), qsizetype(path.size()));
}

// The file's first kMaxFileBytes, and one byte more when it is longer (so the
// reader knows where it was cut); nullopt when it is missing or unreadable.
std::optional<std::string> readFile(const std::string& path)
{
  if (path.empty())
    return std::nullopt;
  QFile file(qPath(path));
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray bytes = file.read(qint64(kMaxFileBytes) + 1);
  // An empty array alone does not prove a failure, so the error state is asked too. An empty file
  // reads as an empty text, not as a missing one.
  if (bytes.isNull() && file.error() != QFileDevice::NoError)
    return std::nullopt;
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string userStorePath()
{
  const auto folder = platform::userfolders::folderPath(platform::userfolders::Folder::UserConfig);
  if (!folder)
    return {};
  return *folder + "/Vantex/VTXUser.conf";
}

bool holdsLineEnd(std::string_view text) noexcept
{
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

} // namespace

SettingsText::SettingsText(std::string_view bytes)
{
  // Relies on the reader handing over one byte more than the limit when the file is longer.
  const bool cut = bytes.size() > kMaxFileBytes;
  bytes = bytes.substr(0, kMaxFileBytes);
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // A line cut at the limit is not whole: it is left out.
      if (!cut)
        _lines.emplace_back(bytes);
      break;
    }
    // A carriage return stays in the line, so that bytes() can give it back. A line end at the
    // very end of the text adds no empty line: "a=1\n" gives one line.
    _lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
}

std::optional<std::string> SettingsText::value(std::string_view name) const
{
  // The first matching line wins here and in set(), so a value just set is the one read back even
  // when the name occurs twice.
  for (const std::string& line : _lines) {
    const auto lineName = nameOf(line);
    if (!lineName || !sameName(*lineName, name))
      continue;
    // Blanks around the value are kept; parseUnsigned and parseCDecimal deal with them themselves.
    std::string_view text = std::string_view(line).substr(line.find('=') + 1);
    if (!text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    return std::string(text);
  }
  return std::nullopt;
}

void SettingsText::set(std::string_view name, std::string_view value)
{
  for (std::string& line : _lines) {
    const auto lineName = nameOf(line);
    if (!lineName || !sameName(*lineName, name))
      continue;
    // A line that ended in "\r\n" keeps its carriage return.
    const bool crlf = !line.empty() && line.back() == '\r';
    // Keeps the name as the file spells it, up to and including the "=": setting "2" turns "Count
    // = 1" into "Count =2".
    line.resize(line.find('=') + 1);
    line.append(value);
    if (crlf)
      line.push_back('\r');
    return;
  }
  std::string line(name);
  line.push_back('=');
  line.append(value);
  _lines.push_back(std::move(line));
}

std::string SettingsText::bytes() const
{
  std::string out;
  for (const std::string& line : _lines) {
    out += line;
    // Each line gets an end, also a last one that had none in the file, so a line added later
    // starts on its own.
    out.push_back('\n');
  }
  return out;
}

std::optional<std::uint32_t> parseUnsigned(std::string_view text) noexcept
{
  text = trimmed(text);
  if (text.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // The whole text must be a decimal number in range: " 42 " gives 42, while "-1", "+1", "4x" and
  // "4294967296" give nullopt.
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

float parseCDecimal(std::string_view text) noexcept
{
  std::size_t i = 0;
  // White space as C's isspace in the C locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  // Taken before the sign, so that the sign is part of the converted text.
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  // A lone sign or point is no number. Digits on either side of the point are enough: "5." and
  // ".5" both pass.
  if (digits == 0)
    return 0.0f;
  // Only the matched digits reach the conversion, so no exponent, hexadecimal
  // or "inf" text is taken, and the text need not end in a zero.
  const std::string number(text.substr(start, i - start));
  // The C locale fixes the point as decimal separator, whatever locale the process has set. Of "
  // -1.5e3" only "-1.5" arrives here.
  const double value = strtod_l(number.c_str(), nullptr, cLocale());
  // Values beyond float's range become 0 instead of infinity, and the cast below stays defined.
  if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
    return 0.0f;
  return float(value);
}

std::string formatCDecimal(float value)
{
  // The longest finite float needs 44 characters: a sign, 39 digits, the point and 3 decimals.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 3);
  if (error != std::errc())
    return "0.000";
  return std::string(buffer, end);
}

SettingsStore::SettingsStore() : _path(userStorePath()) {}

SettingsStore::SettingsStore(std::string path) : _path(std::move(path)) {}

std::optional<std::string> SettingsStore::readText(std::string_view name) const
{
  // A missing file and a missing name give the same answer, nullopt.
  const auto bytes = readFile(_path);
  if (!bytes)
    return std::nullopt;
  return SettingsText(*bytes).value(name);
}

std::optional<std::uint32_t> SettingsStore::readUnsigned(std::string_view name) const
{
  const auto text = readText(name);
  if (!text)
    return std::nullopt;
  return parseUnsigned(*text);
}

int SettingsStore::createFolder() const
{
  if (_path.empty())
    return kStoreFailed;
  const QString folder = QFileInfo(qPath(_path)).absolutePath();
  // mkpath also succeeds when the folder is already there.
  return QDir().mkpath(folder) ? 0 : kStoreFailed;
}

int SettingsStore::writeText(std::string_view name, std::string_view text) const
{
  // Trimmed because nameOf trims the names in the file. An "=" in the name would end it early at
  // the next read, and a line end in name or text would split the entry into two lines.
  name = trimmed(name);
  if (name.empty() || name.find('=') != std::string_view::npos || holdsLineEnd(name) ||
      holdsLineEnd(text))
    return kStoreFailed;
  if (createFolder() != 0)
    return kStoreFailed;
  // A file that does not exist yet counts as empty, so the first write creates it.
  SettingsText settings(readFile(_path).value_or(std::string()));
  settings.set(name, text);
  const std::string bytes = settings.bytes();
  // Beyond the read limit the value would not be read back.
  if (bytes.size() > kMaxFileBytes)
    return kStoreFailed;
  // QSaveFile writes to a temporary file and puts it in place only in commit(), so a failure
  // before that leaves the old settings as they were.
  QSaveFile file(qPath(_path));
  if (!file.open(QIODevice::WriteOnly))
    return kStoreFailed;
  if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
    file.cancelWriting();
    return kStoreFailed;
  }
  return file.commit() ? 0 : kStoreFailed;
}

int SettingsStore::writeUnsigned(std::string_view name, std::uint32_t value) const
{
  // The largest 32-bit value has 10 digits, so the conversion always fits and its error needs no
  // check.
  char buffer[16];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  return writeText(name, std::string_view(buffer, std::size_t(end - buffer)));
}

std::optional<float> readXoffAdd(const SettingsStore& store)
{
  // Reading makes the folder too, and a folder that cannot be made ends the read with nullopt.
  if (store.createFolder() != 0)
    return std::nullopt;
  const auto text = store.readText(kXoffAddName);
  // The value was read into 255 bytes with its terminating zero.
  if (!text || text->size() >= 255)
    return std::nullopt;
  // A text that is no number gives 0 here; nullopt is left for a missing or overlong value, 254
  // bytes being the longest taken.
  return parseCDecimal(*text);
}

int writeXoffAdd(float value, const SettingsStore& store)
{
  return store.writeText(kXoffAddName, formatCDecimal(value));
}

int readUserCount(const SettingsStore& store)
{
  if (const auto count = store.readUnsigned(kUserCountName))
    return int(*count);
  // Reading has a side effect: a count that is missing or no valid number is written as 0, and 0
  // is answered only if that write succeeds.
  return store.writeUnsigned(kUserCountName, 0) == 0 ? 0 : kStoreFailed;
}

int writeUserCount(std::uint32_t count, const SettingsStore& store)
{
  return store.writeUnsigned(kUserCountName, count);
}

} // namespace platform::settingsstore
