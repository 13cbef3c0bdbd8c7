#pragma once
// The user's interface language as a Windows language id, the number the
// tuning dialog library's language table is keyed by.

#include <cstdint>

class QLocale;

namespace calibrix {

/// The language id of locale: by language and territory where the table
/// knows both (0x804 and 0x404 for Chinese in China and Taiwan, 0x809 and
/// 0x409 for English in the United Kingdom and the United States, ...), else
/// the language's primary id; 0x409 for a language the table does not know.
std::uint16_t windowsLanguageId(const QLocale& locale);

} // namespace calibrix
