/*
 * Checks windowsLanguageId on fixed locale names that reach exact rows, the Traditional script
 * rule, the per-language fallback and the default for languages outside the table.
 */
#include "calibrix/LanguageIds.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace language_ids_test {

TEST(WindowsLanguageId, LocalesMapOntoTheTableAndUnknownOnesGiveUsEnglish)
{
  const struct
  {
    // Also printed when an expectation fails, so the failing row can be identified.
    const char* locale;
    std::uint16_t id;
  } cases[] = {
      {"zh_CN", 0x804}, {"zh_TW", 0x404}, {"zh_HK", 0xC04}, {"zh_Hant", 0x404}, {"en_GB", 0x809},
      {"en_US", 0x409}, {"en_IN", 0x409}, {"ja_JP", 0x411}, {"ko_KR", 0x412},   {"de_DE", 0x407},
      {"de_AT", 0xC07}, {"sw_KE", 0x409}, {"C", 0x409},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calibrix::windowsLanguageId(QLocale(QString::fromLatin1(c.locale))), c.id)
        << c.locale;
}

} // namespace language_ids_test
