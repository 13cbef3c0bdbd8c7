// The tuning dialogs' language-table reader on arbitrary bytes: no crash, and
// every language it answers is one the text lookups can walk.
//
// Seeds: LanguageTableSeeds/ (tables of two languages, default codes, skipped
// codes, entities and UTF-16); dictionary: LanguageTableFuzz.dict.
#include "presenceprobe/LanguageTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const presenceprobe::LanguageTable table =
      presenceprobe::readLanguageTable(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  const int chosen = presenceprobe::defaultLanguageIndex(table.languages);
  if ((chosen < 0) != table.languages.empty() || chosen >= static_cast<int>(table.languages.size()))
    std::abort();
  // What GetString and ApplyDialogTexts read of each language.
  for (const presenceprobe::sLangInfo& language : table.languages) {
    if (language.node.isNull())
      std::abort();
    for (QDomElement item = language.stringNode.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
      int id = 0;
      presenceprobe::parseDecimal(item.attribute(QStringLiteral("id")), id);
      (void)item.attribute(QStringLiteral("text")).size();
    }
    for (QDomElement dialog = language.node.firstChildElement(QStringLiteral("dlg")); !dialog.isNull();
         dialog = dialog.nextSiblingElement(QStringLiteral("dlg")))
      for (QDomElement item = dialog.firstChildElement(QStringLiteral("item")); !item.isNull();
           item = item.nextSiblingElement(QStringLiteral("item")))
        (void)item.hasAttribute(QStringLiteral("text"));
  }
  return 0;
}
