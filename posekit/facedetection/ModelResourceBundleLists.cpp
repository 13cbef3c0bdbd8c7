/*
 * Narrows the installed model bundles down to what a caller can show or pass on. The registry
 * lookup yields the bundle list, and the two other functions filter such a list without changing
 * it or keeping any state, so one lookup can serve both.
 */
#include "posekit/facedetection/ModelResourceBundleLists.h"

#include "posekit/foundation/ResourceLibraryNaming.h"

namespace ov::facesearch {

using ov::io::ResourceBundleInfo;
using ov::string::String;

namespace {

constexpr int kReadDescriptions = 1;

} // namespace

std::vector<ResourceBundleInfo> findResourceBundles(const String& library)
{
  const ov::io::ResourceLibraryNaming naming{String(ov::io::kModelResourceLibraryPrefix),
                                             String(ov::io::kModelResourceLibrarySuffix)};
  return naming.findResourceBundles(library, kReadDescriptions);
}

std::vector<std::pair<QString, QString>>
level0ResourceBundles(const std::vector<ResourceBundleInfo>& bundles)
{
  std::vector<std::pair<QString, QString>> level0;
  // The full bundle count is an upper bound, so the loop never reallocates.
  level0.reserve(bundles.size());
  for (const ResourceBundleInfo& bundle : bundles) {
    if (bundle.groupName() == String("level0"))
      level0.emplace_back(bundle.variantName().qString(), bundle.description().qString());
  }
  return level0;
}

QString resourceBundleCoefficientString(const std::vector<ResourceBundleInfo>& bundles,
                                        const String& variant)
{
  QString text;
  // Tracks whether an entry has been written, so that skipped bundles leave no stray separator.
  bool first = true;
  for (const ResourceBundleInfo& bundle : bundles) {
    const String bundle_variant = bundle.variantName();
    if (!(bundle_variant == variant))
      continue;
    if (!first)
      text += QLatin1Char(';');
    first = false;
    // The three-argument arg() substitutes in one pass, so a "%1" inside a name is left as it is.
    text += QStringLiteral("%1_%2=%3")
                .arg(bundle.libraryName().qString(), bundle.groupName().qString(),
                     bundle_variant.qString());
  }
  return text;
}

} // namespace ov::facesearch
