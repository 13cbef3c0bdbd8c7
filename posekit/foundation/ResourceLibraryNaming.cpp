/*
 * Turns a folder listing into a sorted list of bundle records. The search builds a wildcard from
 * prefix, bundle name and suffix, cuts prefix and suffix off each match, and keeps only names that
 * split exactly. When descriptions are wanted, each accepted library is registered just long
 * enough to read one text resource from it.
 */
#include "posekit/foundation/ResourceLibraryNaming.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/ScopedResourceBundle.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

#include <algorithm>

namespace ov::string {

String concat3(const String& middle, const String& prefix, const String& suffix)
{
  return prefix + middle + suffix;
}

} // namespace ov::string

namespace ov::io {

using ov::string::String;

ResourceLibraryNaming::ResourceLibraryNaming(const String& prefix, const String& suffix)
    : _prefix(prefix), _suffix(suffix)
{
}

namespace {

String readDescription(const String& library_file_name, const String& bundle_name)
{
  // Must be declared before the file: locals are destroyed in reverse order, so the file closes
  // before the library is unregistered.
  const ScopedResourceBundle bundle(library_file_name);
  QFile file(QStringLiteral(":/%1/description.txt").arg(bundle_name.qString()));
  if (!file.open(QIODevice::ReadOnly))
    return String();
  QTextStream text(&file);
  return String(text.readAll());
}

} // namespace

std::vector<ResourceBundleInfo> ResourceLibraryNaming::findResourceBundles(const String& library,
                                                                           int read_descriptions) const
{
  const String pattern = String("%1%2%3").arg(
      _prefix, resourceBundleName(library, String("*"), String("*")), _suffix);
  // No folder means none was found, not the working folder.
  const String folder_name = resourceBundleFolder();
  if (folder_name.isEmpty())
    return {};
  const QDir folder(folder_name.qString());
  const QStringList files = folder.entryList(QStringList(pattern.qString()), QDir::Files,
                                             QDir::Name);
  std::vector<ResourceBundleInfo> found;
  for (const QString& file : files) {
    // With the prefix "libov_ks_" (9) and suffix "_6.2.so" (7), a 47-character file name leaves
    // 31, the length of resource_facesearchv2_level1_ir.
    const int middle = file.size() - _prefix.length() - _suffix.length();
    // QString::mid reads a length of -1 as "up to the end", so a negative length must not reach
    // it.
    if (middle < 0)
      continue;
    const String bundle_name(file.mid(_prefix.length(), middle));
    // The folder filter's "*" also matches "_": only a name whose three parts are exactly
    // the library's, a group and a variant is one of its bundles.
    String library_part, group, variant;
    if (!splitResourceBundleName(bundle_name, library_part, group, variant) ||
        library_part != library) {
      OV_LOG(1, String("WARNING: skipped model resource library '%1': its name is not a "
                       "bundle name of the form resource_<library>_<group>_<variant>")
                    .arg(String(file)));
      continue;
    }
    const String description =
        read_descriptions == 1 ? readDescription(String(file), bundle_name) : String();
    found.emplace_back(bundle_name, description);
  }
  // The listing came ordered by file name; callers get the ordering of ResourceBundleInfo instead.
  std::sort(found.begin(), found.end());
  return found;
}

} // namespace ov::io
