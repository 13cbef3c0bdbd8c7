#pragma once
// The current user's settings of the display side, the stand-in for the
// registry key HKEY_CURRENT_USER\Software\Vantex\VTXUser.
//
// On Linux the key is the file VTXUser.conf in the folder Vantex of the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), one
// "name=value" line per value. The tracking server, the stereo display
// library and the tuning program share it, so nothing is cached: every read
// reads the file again, and every write reads it, changes one line and
// replaces the whole file atomically (a reader sees the old file or the new
// one, never a mixture). Writers of two processes that overlap are not
// serialised: the last one wins.
//
// The file is outside text: only its first kMaxFileBytes are read (a line cut
// there is left out), and a write keeps no more than those and refuses to
// make the file longer; a line without "=" is kept but holds no value;
// names compare without regard to ASCII case, spaces and tabs around a name
// are ignored, and the first line of a name holds its value. Lines the store
// does not know are kept as they were. Numbers are written and read in the C
// locale, whatever the process's locale.
//
// Reentrant; a SettingsStore object only names the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::settingsstore {

/// The answer of a store that cannot make or write its folder or file.
inline constexpr int kStoreFailed = -21;

/// How much of the file is read.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

/// The names of the display side's values.
inline constexpr std::string_view kXoffAddName = "xoffadd";
inline constexpr std::string_view kUserCountName = "user";

/// The lines of a settings file, parsed. Reentrant.
class SettingsText
{
public:
  SettingsText() = default;
  /// Parses the first kMaxFileBytes of bytes; a line cut there is left out.
  explicit SettingsText(std::string_view bytes);

  /// The value of the first line whose name matches (a carriage return
  /// before the line's end is not part of it); nullopt when none does.
  std::optional<std::string> value(std::string_view name) const;
  /// Replaces the value of the first line whose name matches, keeping that
  /// line's name as written; appends "name=value" when no line matches.
  void set(std::string_view name, std::string_view value);
  /// The text of the file: every line followed by "\n".
  std::string bytes() const;

private:
  std::vector<std::string> _lines;
};

/// A whole unsigned 32-bit decimal number, spaces and tabs around it allowed
/// ("12", " 7 "); nullopt for anything else (a sign, a point, other bytes, a
/// value above 4294967295).
std::optional<std::uint32_t> parseUnsigned(std::string_view text) noexcept;

/// The text as a C decimal number in the C locale: leading white space, an
/// optional sign, digits with at most one decimal point, and the rest
/// ignored. 0 when no number begins the text ("abc", "-", "."), and also for
/// a number too large for a float, so the answer is always finite.
float parseCDecimal(std::string_view text) noexcept;

/// The value as "%.3f" in the C locale ("0.300", "-1.250").
std::string formatCDecimal(float value);

/// One settings file.
class SettingsStore
{
public:
  /// The user's store, VTXUser.conf in the user's Vantex folder; a store
  /// without a file when no configuration folder can be found.
  SettingsStore();
  /// A store over the file at path (tests).
  explicit SettingsStore(std::string path);

  /// The file's path; empty when none could be found.
  const std::string& path() const noexcept { return _path; }

  /// The value's text; nullopt when the file or the value is missing or the
  /// file cannot be read.
  std::optional<std::string> readText(std::string_view name) const;
  /// The value as parseUnsigned reads it; nullopt when it is missing or is
  /// not such a number.
  std::optional<std::uint32_t> readUnsigned(std::string_view name) const;

  /// Makes the folder that holds the file (the key) when it is missing.
  /// 0, or kStoreFailed.
  int createFolder() const;
  /// Sets the value, making the folder and the file when they are missing.
  /// 0, or kStoreFailed when they cannot be made or written, when the name
  /// is empty or holds "=", when either holds a line end, or when the file
  /// would grow beyond kMaxFileBytes (the value would not be read back).
  int writeText(std::string_view name, std::string_view text) const;
  int writeUnsigned(std::string_view name, std::uint32_t value) const;

private:
  std::string _path;
};

// ---- The display side's values --------------------------------------------

/// The user's x-offset addend as the tracking server reads it at a start:
/// the folder is made when missing, then the text of "xoffadd" is read as a C
/// decimal number. nullopt when the folder cannot be made, or the value is
/// missing or 255 bytes or longer (the reader's buffer); the caller then
/// takes the display controller's own addend.
std::optional<float> readXoffAdd(const SettingsStore& store = SettingsStore());
/// Stores the addend as its "%.3f" text. 0, or kStoreFailed.
int writeXoffAdd(float value, const SettingsStore& store = SettingsStore());

/// The user count "user": its value when it reads as a number; otherwise it
/// is set to 0 and the answer is 0. kStoreFailed when it cannot be set.
int readUserCount(const SettingsStore& store = SettingsStore());
/// Sets "user". 0, or kStoreFailed.
int writeUserCount(std::uint32_t count, const SettingsStore& store = SettingsStore());

} // namespace platform::settingsstore
