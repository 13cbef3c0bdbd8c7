/*
 * Turns profiling configuration text into an ordered list of patterns with on/off switches and
 * decides from it whether a named region is on. The file reader checks and opens the path, then
 * hands the whole text to the parser. The order of the entries matters, because a later match
 * overrides an earlier one.
 */
#include "posekit/foundation/ProfileConfiguration.h"

#include "posekit/foundation/detail/WildcardMatch.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

#include <cstring>
#include <string>

namespace ov::debug::profiling {

using ov::string::String;

String configurationPath(const std::optional<String>& variableValue)
{
  if (variableValue && !variableValue->isEmpty())
    return *variableValue;
  return String("ov_profile.config");
}

std::vector<ConfigurationEntry> parseConfiguration(const String& text)
{
  std::vector<ConfigurationEntry> entries;
  const QStringList lines = text.qString().split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
    // A second "=" makes three parts, so "a=b=off" is skipped rather than cut at the first sign.
    if (parts.size() != 2)
      continue;
    const QString pattern = parts[0].trimmed();
    const QString value = parts[1].trimmed();
    if (pattern.isEmpty() || pattern.startsWith(QLatin1Char('#')) || value.isEmpty())
      continue;
    const bool off = value == QLatin1String("off") || value == QLatin1String("no") ||
                     value == QLatin1String("0");
    entries.push_back(ConfigurationEntry{String(pattern), !off});
  }
  return entries;
}

bool readConfigurationFile(const String& path, std::vector<ConfigurationEntry>& entries)
{
  const QString name = path.qString();
  const QFileInfo info(name);
  if (!info.exists() || !info.isFile() || !info.isReadable())
    return false;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return false;
  // The stream's default codec is the locale's, the system's 8-bit encoding.
  QTextStream stream(&file);
  // Replaces the caller's list rather than adding to it.
  entries = parseConfiguration(String(stream.readAll()));
  return true;
}

bool isEnabledBy(const std::vector<ConfigurationEntry>& configuration, const char* name)
{
  if (configuration.empty())
    return true;
  // Latin-1: every byte is the character of the same code.
  const std::size_t length = std::strlen(name);
  std::u16string text(length, u'\0');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<unsigned char>(name[i]);
  bool enabled = true;
  // No early exit at a match: with "headtracker!*" off and a later, narrower pattern on, a region
  // matching both ends up on.
  for (const ConfigurationEntry& entry : configuration) {
    const std::u16string_view pattern(entry.pattern.utf16(),
                                      static_cast<std::size_t>(entry.pattern.length()));
    if (detail::wildcardMatch(pattern, text))
      enabled = entry.enabled;
  }
  return enabled;
}

} // namespace ov::debug::profiling
