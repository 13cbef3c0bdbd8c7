/*
 * Turns the bytes of a language file into a list of languages and picks the one to start with.
 * readLanguageTable walks the XML top down and fills the table in document order, so an index into
 * the result follows the file. defaultLanguageIndex works on that list alone and touches no XML.
 */
#include "presenceprobe/LanguageTable.h"

namespace presenceprobe {

bool parseDecimal(const QString& text, int& value)
{
  bool ok = false;
  const int parsed = text.trimmed().toInt(&ok, 10);
  // The caller's value stays as it was when the text is refused, and only base 10 counts: "2057"
  // passes, "0x809" does not.
  if (ok)
    value = parsed;
  return ok;
}

LanguageTable readLanguageTable(const QByteArray& bytes)
{
  LanguageTable table;
  if (bytes.size() > kMaxLanguageFileSize)
    return table;
  // A fresh table is returned here, because the local one may hold part of a document.
  if (!table.document.setContent(bytes))
    return LanguageTable();
  const QDomElement root = table.document.documentElement();
  if (root.tagName() != QStringLiteral("resource"))
    return LanguageTable();
  for (QDomElement language = root.firstChildElement(QStringLiteral("language"));
       !language.isNull(); language = language.nextSiblingElement(QStringLiteral("language"))) {
    int code = 0;
    if (!parseDecimal(language.attribute(QStringLiteral("code")), code))
      continue;
    sLangInfo info;
    // Kept to 16 bits, as the language id is: 65535 and -1 both give 0xFFFF.
    info.code = static_cast<std::uint16_t>(code);
    info.name = language.attribute(QStringLiteral("name"));
    info.node = language;
    info.stringNode = language.firstChildElement(QStringLiteral("string"));
    table.languages.push_back(info);
  }
  if (table.languages.empty())
    return LanguageTable();
  return table;
}

int defaultLanguageIndex(const std::vector<sLangInfo>& languages)
{
  if (languages.empty())
    return -1;
  const int count = static_cast<int>(languages.size());
  for (int i = 0; i < count; ++i)
    if (languages[i].code == kDefaultLanguageCode)
      return i;
  // Duplicates resolve from the back: the decimal codes 2057, 1031, 2057 give index 2.
  for (std::uint16_t code : {std::uint16_t{0x809}, std::uint16_t{0x804}})
    for (int i = count - 1; i >= 0; --i)
      if (languages[i].code == code)
        return i;
  return 0;
}

} // namespace presenceprobe
