#pragma once
// The parameter block that the 3D camera keeps in its serial flash: 3840
// bytes, 60 pages of 64, of 25-byte value slots (24 characters and a zero),
// with the marker "VANTEX" at byte 3800 and zeros elsewhere. Slots 0 to 42
// belong to the 43 parameter keys in a fixed order; the keys themselves are
// not stored. Slots 43 to 79 hold values appended without a known key.
//
// The items that set values are texts key, separator, value: the separator is
// the later of the first '=' and the first ':'. Outside bytes of any value are
// taken as text. Reentrant.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irlink {

inline constexpr std::size_t kBlockSize = 3840;
inline constexpr int kBlockPages = 60;
inline constexpr std::size_t kSlotSize = 25;
inline constexpr std::size_t kSlotTextLength = 24;
inline constexpr std::size_t kMarkerOffset = 3800;
inline constexpr std::string_view kMarker = "VANTEX";
inline constexpr int kKeyCount = 43;
/// The most slots a write fills, a read reads, and the appending exports handle.
inline constexpr int kMaxWriteSlots = 100;
inline constexpr int kMaxReadSlots = 150;
inline constexpr int kAppendSlots = 80;
/// The largest parameter file read.
inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

using Block = std::array<std::uint8_t, kBlockSize>;

/// The 43 keys in slot order.
const std::array<std::string_view, kKeyCount>& parameterKeys();
/// The slot of a key (exact, case and spaces included), or -1.
int slotOfKey(std::string_view key);

struct Item
{
  std::string_view key;
  std::string_view value;
};
/// The key and value of an item; none without a separator.
std::optional<Item> splitItem(std::string_view item);

/// The text a value is stored as: up to its first zero byte.
std::string_view storedText(const std::string& value);

/// The block of n values in slots 0 to n - 1, with the marker. Refuses (false)
/// n outside 0 to 100 and a value whose stored text is longer than 24 characters.
bool makeBlock(const std::string* values, int n, Block& block);

/// The text of a slot: its first 24 bytes up to the first zero byte.
std::string slotText(const Block& block, int slot);
bool hasMarker(const Block& block);

/// The number a text begins with, read in the C locale whatever the
/// process's locale (leading white space skipped); 0 when none.
double numberOf(const std::string& text);

/// Sets the value of the item's key among the 43 values when the item has a
/// separator and its key is known; answers whether it did.
bool applyItem(std::string_view item, std::vector<std::string>& values);

/// Applies every line of a parameter file's text as an item (a later line
/// wins); one trailing carriage return of a line is dropped.
void applyFileText(std::string_view text, std::vector<std::string>& values);

} // namespace irlink
