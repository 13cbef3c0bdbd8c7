/*
 * Builds and splits bundle names and looks up a variant in a configuration text. Splitting undoes
 * building only while no part contains the separator. The lookup uses library and group alone and
 * falls back to "default" when no item matches.
 */
#include "posekit/foundation/ResourceBundleName.h"

#include <QtCore/QStringList>

namespace ov::io {

using ov::string::String;

bool splitResourceBundleName(const String& bundle_name, String& library, String& group,
                             String& variant)
{
  const QStringList parts =
      bundle_name.qString().split(QLatin1Char('_'), Qt::KeepEmptyParts, Qt::CaseSensitive);
  // "resource_a_b_c_d" has five parts and fails, while "resource__b_c" has four and passes with an
  // empty library.
  if (parts.size() != 4 || parts[0] != QLatin1String("resource"))
    return false;
  library = String(parts[1]);
  group = String(parts[2]);
  variant = String(parts[3]);
  return true;
}

String resourceBundleName(const String& library, const String& group, const String& variant)
{
  return String("resource_%1_%2_%3").arg(library, group, variant);
}

String resourceBundleVariant(const String& configuration, const String& library,
                             const String& group)
{
  const QString key = (library + String("_") + group).qString().trimmed();
  const QStringList items = configuration.qString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString& item : items) {
    const QStringList parts = item.split(QLatin1Char('='), Qt::SkipEmptyParts);
    // "a_b=" leaves one part and is skipped, so a later "a_b=ir" still counts. "a_b= " leaves two,
    // matches, and ends the search with "default" because its variant trims to nothing.
    if (parts.size() != 2)
      continue;
    if (parts[0].trimmed() == key) {
      const QString variant = parts[1].trimmed().toLower();
      return variant.isEmpty() ? String("default") : String(variant);
    }
  }
  return String("default");
}

} // namespace ov::io
