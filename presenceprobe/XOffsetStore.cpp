/*
 * Stores the x-offset addend as text in the settings and reports success only after reading it
 * back and finding the same number.
 */
#include "presenceprobe/VantexDlg.h"

#include "platform/settingsstore/SettingsStore.h"

#include <cmath>
#include <string>

namespace presenceprobe {

namespace {

// The text was formatted into 30 bytes with its terminating zero, and is
// read back into 255.
constexpr std::size_t kWriteBuffer = 30;
constexpr std::size_t kReadBuffer = 255;

constexpr float kReadBackTolerance = 0.001f;

} // namespace

bool CVantexDlg::saveXOffsetToRegistry(float addend)
{
  namespace settings = platform::settingsstore;
  const settings::SettingsStore store;
  if (store.createFolder() != 0)
    return false;
  const std::string text = settings::formatCDecimal(addend);
  // At most 29 characters pass, which leaves room for the terminating zero.
  if (text.size() >= kWriteBuffer)
    return false;
  if (store.writeText(settings::kXoffAddName, text) != 0)
    return false;
  const std::optional<std::string> readBack = store.readText(settings::kXoffAddName);
  if (!readBack || readBack->size() >= kReadBuffer)
    return false;
  // The text may round the number, hence the tolerance; a NaN fails the comparison and yields
  // false.
  return std::fabs(settings::parseCDecimal(*readBack) - addend) <= kReadBackTolerance;
}

} // namespace presenceprobe
