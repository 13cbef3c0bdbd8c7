/*
 * Turns a Qt locale into a Windows language id by searching a constant table of language and
 * territory pairs. The function first settles the territory, which the script can override for
 * Chinese, then looks for an exact pair, then for the language's AnyCountry row, and last falls
 * back to a fixed id.
 */
#include "calibrix/LanguageIds.h"

#include <QLocale>

namespace calibrix {

namespace {

struct LanguageId
{
  QLocale::Language language;
  QLocale::Country country; // AnyCountry: the language's primary id
  // Windows layout: the primary language in the low ten bits, the sublanguage above them, so 0x804
  // is language 4 with sublanguage 2.
  std::uint16_t id;
};

// Specific ids first; the AnyCountry row of a language is its fallback.
constexpr LanguageId kIds[] = {
    {QLocale::Chinese, QLocale::China, 0x804},
    {QLocale::Chinese, QLocale::Taiwan, 0x404},
    {QLocale::Chinese, QLocale::HongKong, 0xC04},
    {QLocale::Chinese, QLocale::Singapore, 0x1004},
    {QLocale::Chinese, QLocale::Macau, 0x1404},
    {QLocale::Chinese, QLocale::AnyCountry, 0x804},
    {QLocale::English, QLocale::UnitedStates, 0x409},
    {QLocale::English, QLocale::UnitedKingdom, 0x809},
    {QLocale::English, QLocale::Australia, 0xC09},
    {QLocale::English, QLocale::Canada, 0x1009},
    {QLocale::English, QLocale::NewZealand, 0x1409},
    {QLocale::English, QLocale::Ireland, 0x1809},
    {QLocale::English, QLocale::AnyCountry, 0x409},
    {QLocale::Japanese, QLocale::AnyCountry, 0x411},
    {QLocale::Korean, QLocale::AnyCountry, 0x412},
    {QLocale::German, QLocale::Austria, 0xC07},
    {QLocale::German, QLocale::Switzerland, 0x807},
    {QLocale::German, QLocale::AnyCountry, 0x407},
    {QLocale::French, QLocale::Canada, 0xC0C},
    {QLocale::French, QLocale::AnyCountry, 0x40C},
    {QLocale::Spanish, QLocale::Mexico, 0x80A},
    {QLocale::Spanish, QLocale::AnyCountry, 0xC0A},
    {QLocale::Italian, QLocale::AnyCountry, 0x410},
    {QLocale::Portuguese, QLocale::Brazil, 0x416},
    {QLocale::Portuguese, QLocale::AnyCountry, 0x816},
    {QLocale::Russian, QLocale::AnyCountry, 0x419},
};

constexpr std::uint16_t kUnknownLanguage = 0x409;

} // namespace

std::uint16_t windowsLanguageId(const QLocale& locale)
{
  const QLocale::Language language = locale.language();
  // Not const, since Traditional script replaces it: Traditional Chinese in Singapore yields
  // 0x404, not 0x1004.
  QLocale::Country country = locale.country();
  // Traditional script without a known territory reads as Taiwan's.
  if (language == QLocale::Chinese && locale.script() == QLocale::TraditionalChineseScript &&
      country != QLocale::HongKong && country != QLocale::Macau)
    country = QLocale::Taiwan;
  // The first match wins, so a repeated pair further down the table would never be reached.
  for (const LanguageId& entry : kIds)
    if (entry.language == language && entry.country == country)
      return entry.id;
  // A separate pass, so a fallback row cannot win over an exact one wherever it stands; English in
  // India gets 0x409 here.
  for (const LanguageId& entry : kIds)
    if (entry.language == language && entry.country == QLocale::AnyCountry)
      return entry.id;
  return kUnknownLanguage;
}

} // namespace calibrix
