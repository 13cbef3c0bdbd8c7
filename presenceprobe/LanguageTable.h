#pragma once
// The language table of the tuning dialogs, read from "XOfflanguage.xml":
//
//   <resource>
//     <language name="English" code="2057">
//       <string><item id="6026" text="OK"/>...</string>
//       <dlg id="6003"><item id="6004" text="Basic"/>...</dlg>
//     </language>
//   </resource>
//
// The file is outside text: a document that does not parse, is larger than
// kMaxLanguageFileSize, or has no "resource" root or no "language" element,
// gives no languages; a language whose code is not a number is skipped.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <cstdint>
#include <vector>

namespace presenceprobe {

/// A language file above this size is not read.
inline constexpr qint64 kMaxLanguageFileSize = 1 << 20;

/// The code that marks the default language (the text 65535 or -1).
inline constexpr std::uint16_t kDefaultLanguageCode = 0xFFFF;

/// One language of the table.
struct sLangInfo
{
  /// The Windows language id, kept to 16 bits.
  std::uint16_t code = 0;
  QString name;
  /// The "language" element.
  QDomElement node;
  /// Its first "string" child; null when it has none.
  QDomElement stringNode;
};

/// A parsed language file; the elements point into the document.
struct LanguageTable
{
  QDomDocument document;
  std::vector<sLangInfo> languages;
};

/// The languages of the file's bytes, in document order; empty for bytes
/// that are not a language table.
LanguageTable readLanguageTable(const QByteArray& bytes);

/// The decimal number of text (leading and trailing blanks allowed, a sign
/// allowed), or false when the text is not one or is outside 32 bits.
bool parseDecimal(const QString& text, int& value);

/// The index of the language a freshly read table starts with: the first of
/// code 0xFFFF, else the last of 0x809, else the last of 0x804, else the
/// first; -1 for an empty table.
int defaultLanguageIndex(const std::vector<sLangInfo>& languages);

} // namespace presenceprobe
