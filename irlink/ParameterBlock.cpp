/*
 * Lays parameter values out as the bytes of the flash block, reads them back, and applies key and
 * value texts to a list of values. An item is split at its separator, its key is looked up for a
 * slot number, and its value is put at that index; a file's text takes the same path line by line.
 * The finished list then goes through makeBlock.
 */
#include "irlink/ParameterBlock.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace irlink {

namespace {

// The position is the slot number: fx at 3 lives at byte 75. The flash holds no keys, so after a
// reordering here the blocks already stored would be read under the wrong ones.
constexpr std::array<std::string_view, kKeyCount> kKeys = {
    "rangeMin",   "rangeMax",       "prediction",       "fx",
    "fy",         "px",             "py",               "skew",
    "k1",         "k2",             "k3",               "k4",
    "k5",         "resw",           "resh",             "Camera number",
    "f",          "dotpitch",       "xoff",             "xoffAdd",
    "cot",        "t0",             "pitchMin",         "pitchMax",
    "viewNum",    "readusb",        "BASE PANEL MODEL", "3d MODULE",
    "BASE NOTEBOOK SN", "RG",       "Focus",            "Cross Talk",
    "2D Effect",  "res_value1",     "res_value2",       "res_value3",
    "res_value4", "res_value5",     "res_value6",       "res_value7",
    "res_value8", "res_value9",     "res_value10",
};

locale_t cLocale()
{
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

const std::array<std::string_view, kKeyCount>& parameterKeys()
{
  return kKeys;
}

int slotOfKey(std::string_view key)
{
  for (int i = 0; i < kKeyCount; ++i)
    if (kKeys[i] == key)
      return i;
  return -1;
}

std::optional<Item> splitItem(std::string_view item)
{
  const std::size_t equals = item.find('=');
  const std::size_t colon = item.find(':');
  std::size_t at = std::string_view::npos;
  // With one kind of separator the first one cuts: k1=a=b gives k1 and a=b. With both, t0=12:30 is
  // cut at the colon into t0=12 and 30.
  if (equals != std::string_view::npos && colon != std::string_view::npos)
    at = std::max(equals, colon);
  else
    at = equals != std::string_view::npos ? equals : colon;
  if (at == std::string_view::npos)
    return std::nullopt;
  return Item{item.substr(0, at), item.substr(at + 1)};
}

std::string_view storedText(const std::string& value)
{
  return std::string_view(value.data(), std::strlen(value.c_str()));
}

bool makeBlock(const std::string* values, int n, Block& block)
{
  // All checks come before the fill, so a refused call leaves block as it was.
  if (n < 0 || n > kMaxWriteSlots || (n > 0 && !values))
    return false;
  for (int i = 0; i < n; ++i)
    if (storedText(values[i]).size() > kSlotTextLength)
      return false;
  block.fill(0);
  for (int i = 0; i < n; ++i) {
    const std::string_view text = storedText(values[i]);
    // At most 24 bytes are copied, so the zero fill leaves each slot its end byte.
    std::memcpy(block.data() + kSlotSize * i, text.data(), text.size());
  }
  std::memcpy(block.data() + kMarkerOffset, kMarker.data(), kMarker.size());
  return true;
}

std::string slotText(const Block& block, int slot)
{
  const char* begin = reinterpret_cast<const char*>(block.data()) + kSlotSize * slot;
  // The bytes come from flash and may hold no zero within the slot, hence the bound of 24.
  return std::string(begin, strnlen(begin, kSlotTextLength));
}

bool hasMarker(const Block& block)
{
  return std::memcmp(block.data() + kMarkerOffset, kMarker.data(), kMarker.size()) == 0;
}

double numberOf(const std::string& text)
{
  // Under a locale with a decimal comma, plain strtod would read 1.5 as 1.
  return strtod_l(text.c_str(), nullptr, cLocale());
}

bool applyItem(std::string_view item, std::vector<std::string>& values)
{
  const std::optional<Item> parts = splitItem(item);
  if (!parts)
    return false;
  const int slot = slotOfKey(parts->key);
  if (slot < 0 || static_cast<std::size_t>(slot) >= values.size())
    return false;
  values[slot] = std::string(parts->value);
  return true;
}

void applyFileText(std::string_view text, std::vector<std::string>& values)
{
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On a last line without a line end, end is npos and substr takes all that is left.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    applyItem(line, values);
  }
}

} // namespace irlink
