#include "posekit/cameras/detail/CameraFovTable.h"

#include "posekit/cameras/detail/CommonDataFolder.h"
#include "posekit/diagnostics/FileUtils.h"

#include <QFile>
#include <QString>

#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

namespace CameraPack::detail {

namespace {

constexpr float kDefaultFov = 55.0f;
// Differences up to this are the same field of view and do not rewrite the file.
constexpr float kRecordTolerance = 0.1f;

struct ProcessTable
{
  std::mutex lock;
  FovTable table;
  std::optional<QString> path;
};

ProcessTable& processTable()
{
  static ProcessTable instance;
  return instance;
}

std::optional<QString> tablePath()
{
  const std::optional<QString> folder = commonMakerFolder();
  if (!folder)
    return std::nullopt;
  return IO::FileUtils::joinPath(*folder, QStringLiteral("camfovs.txt"));
}

// Call with the table's lock held.
void loadWhenEmpty(ProcessTable& t)
{
  if (!t.table.empty())
    return;
  t.path = tablePath();
  if (!t.path)
    return;
  QFile file(*t.path);
  if (!file.open(QIODevice::ReadOnly))
    return;
  const QByteArray bytes = file.readAll();
  t.table = parseFovTable(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Call with the table's lock held. A file that cannot be written is left alone.
void save(ProcessTable& t)
{
  if (t.table.empty() || !t.path)
    return;
  QFile file(*t.path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return;
  const std::string text = formatFovTable(t.table);
  file.write(text.data(), static_cast<qint64>(text.size()));
}

} // namespace

bool isValidFov(float degrees) noexcept
{
  return degrees > 0.0f && degrees < 180.0f;
}

FovTable parseFovTable(std::string_view text)
{
  FovTable table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    const std::size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos || blank == 0)
      continue;
    const std::string_view number = line.substr(blank + 1);
    float degrees = 0.0f;
    // As a stream would read it: a number at the start, whatever follows it.
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), degrees,
                                        std::chars_format::general);
    if (parsed.ec != std::errc() || !isValidFov(degrees))
      continue;
    table[ov::string::String(std::string(line.substr(0, blank)))] = degrees;
  }
  return table;
}

std::string formatFovTable(const FovTable& table)
{
  std::string text;
  for (const auto& [model, degrees] : table) {
    char number[32];
    auto written = std::to_chars(number, number + sizeof number, degrees, std::chars_format::general, 6);
    // Six digits can round a value just below 180 up to 180, which would not be read back;
    // such a value is written in full.
    float readBack = 0.0f;
    const auto parsed = std::from_chars(number, written.ptr, readBack, std::chars_format::general);
    if (parsed.ec != std::errc() || !isValidFov(readBack))
      written = std::to_chars(number, number + sizeof number, degrees, std::chars_format::general);
    text += model.toStdString();
    text += ' ';
    text.append(number, written.ptr);
    text += '\n';
  }
  return text;
}

float tableFov(const ov::string::String& model)
{
  ProcessTable& t = processTable();
  const std::lock_guard<std::mutex> guard(t.lock);
  loadWhenEmpty(t);
  const auto entry = t.table.find(model);
  return entry == t.table.end() ? kDefaultFov : entry->second;
}

void recordFov(const ov::string::String& model, float degrees)
{
  // An entry outside the range would make every later description of the model fail.
  if (!isValidFov(degrees))
    return;
  ProcessTable& t = processTable();
  const std::lock_guard<std::mutex> guard(t.lock);
  loadWhenEmpty(t);
  // Without the common data folder there is no table at all.
  if (!t.path)
    return;
  const auto entry = t.table.find(model);
  if (entry == t.table.end()) {
    t.table.emplace(model, degrees);
  } else if (std::fabs(entry->second - degrees) > kRecordTolerance) {
    entry->second = degrees;
  } else {
    return;
  }
  save(t);
}

void forgetFovTable()
{
  ProcessTable& t = processTable();
  const std::lock_guard<std::mutex> guard(t.lock);
  t.table.clear();
  t.path.reset();
}

} // namespace CameraPack::detail
