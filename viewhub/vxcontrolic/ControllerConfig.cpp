/*
 * Finds the configuration file, reads a bounded part of it and lays its values over the default
 * constants. readControllerConstants passes the text to applyConfigText, which hands one line at a
 * time to applyLine; that looks the name up in kKeys and lets the matched member's type choose the
 * parseValue overload. The parsers write their output only on success, so a bad line leaves the
 * earlier value standing. A missing path or file is not reported: the caller just gets the
 * defaults.
 */
#include "viewhub/vxcontrolic/ControllerConfig.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <type_traits>
#include <variant>

namespace viewhub::vxcontrolic {
namespace {

std::string_view trimmed(std::string_view s)
{
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && isBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// std::from_chars ignores the locale, so "0.5" reads the same under a locale
// whose decimal separator is a comma.
template <typename T> bool parseWhole(std::string_view text, T& out)
{
  if (text.empty())
    return false;
  // from_chars takes no leading '+'; a config written by hand may have one.
  if (text.front() == '+')
    text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12px" stops at the 'p', and "1.5" read as an int stops
  // at the '.', so both are refused. A value too large for T comes back as an error in ec.
  if (ec != std::errc() || end != text.data() + text.size())
    return false;
  out = value;
  return true;
}

bool parseValue(std::string_view text, float& out)
{
  double value = 0;
  // Going through double lets 1e39 be refused by its size before the cast, which is undefined
  // beyond float's range. from_chars accepts "inf" and "nan", hence the isfinite test.
  if (!parseWhole(text, value) || !std::isfinite(value) ||
      std::fabs(value) > std::numeric_limits<float>::max())
    return false;
  out = static_cast<float>(value);
  return true;
}

bool parseValue(std::string_view text, double& out)
{
  double value = 0;
  if (!parseWhole(text, value) || !std::isfinite(value))
    return false;
  out = value;
  return true;
}

bool parseValue(std::string_view text, int& out)
{
  return parseWhole(text, out);
}

bool parseValue(std::string_view text, bool& out)
{
  int value = 0;
  if (!parseWhole(text, value))
    return false;
  // Any nonzero integer is true, so "2" and "-1" both switch the member on; the word "true" is no
  // integer and was refused above.
  out = value != 0;
  return true;
}

using Member = std::variant<float ControllerConstants::*, double ControllerConstants::*,
                            int ControllerConstants::*, bool ControllerConstants::*>;

struct Key
{
  std::string_view name;
  Member member;
};

const Key kKeys[] = {
    {"F", &ControllerConstants::f},
    {"A", &ControllerConstants::a},
    {"Cot", &ControllerConstants::cot},
    {"T0", &ControllerConstants::t0},
    {"Xoff", &ControllerConstants::xoff},
    {"Pitch", &ControllerConstants::pitch},
    {"XoffAdd", &ControllerConstants::xoffAdd},
    {"ViewNum", &ControllerConstants::viewNum},
    {"RangeMin", &ControllerConstants::rangeMin},
    {"RangeMax", &ControllerConstants::rangeMax},
    {"Prediction", &ControllerConstants::prediction},
    {"Fx", &ControllerConstants::fx},
    {"Fy", &ControllerConstants::fy},
    {"Px", &ControllerConstants::px},
    {"Py", &ControllerConstants::py},
    {"Skew", &ControllerConstants::skew},
    {"K1", &ControllerConstants::k1},
    {"Resw", &ControllerConstants::resw},
    {"Resh", &ControllerConstants::resh},
    {"Version", &ControllerConstants::version},
    {"log", &ControllerConstants::log},
};

void applyLine(std::string_view line, ControllerConstants& constants)
{
  const auto eq = line.find('=');
  if (eq == std::string_view::npos)
    return;
  const auto name = trimmed(line.substr(0, eq));
  const auto value = trimmed(line.substr(eq + 1));
  for (const Key& key : kKeys) {
    if (key.name != name)
      continue;
    // The lambda is instantiated for each pointer type in Member, which selects the overload. The
    // parse result can be dropped because a failed parse has not touched the member. When a name
    // is repeated, the last line that parses wins.
    std::visit([&](auto member) { parseValue(value, constants.*member); }, key.member);
    return;
  }
}

} // namespace

void applyConfigText(std::string_view text, ControllerConstants& constants)
{
  while (!text.empty()) {
    const auto nl = text.find('\n');
    applyLine(text.substr(0, nl), constants);
    // The last line may lack a newline. Without this break npos + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
}

std::string configFilePath()
{
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A variable that is set but empty counts as unset, so the path never starts at "/Vantex" by
  // accident.
  if (configHome && *configHome) {
    base = configHome;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  return base + "/Vantex/vxcontrolic.conf";
}

ControllerConstants readControllerConstants()
{
  ControllerConstants constants;
  const std::string path = configFilePath();
  if (path.empty())
    return constants;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return constants;
  // One byte beyond the limit is asked for, so that a file of exactly 65536 bytes, kept whole, can
  // be told from a longer one.
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) {
    // The file goes on: keep the whole lines of its first 64 KiB only.
    text.resize(kMaxConfigBytes);
    const auto nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  applyConfigText(text, constants);
  return constants;
}

} // namespace viewhub::vxcontrolic
