#pragma once
// Which face search model bundles are installed, and the texts the engines
// build from them. A bundle is named "resource_<library>_<group>_<variant>",
// for instance resource_facesearchv2_level0_ir: library "facesearchv2", search
// level "level0", camera variant "ir".
//
// Reentrant; findResourceBundles goes through the thread-safe bundle registry.

#include "posekit/foundation/ResourceBundleInfo.h"
#include "posekit/foundation/String.h"

#include <QtCore/QString>

#include <utility>
#include <vector>

namespace ov::facesearch {

/// The model resource bundles of `library` (such as "facesearchv2") in the bundle
/// registry's folder: the libraries named kModelResourceLibraryPrefix + bundle name +
/// kModelResourceLibrarySuffix, sorted, each with the text of its resource
/// ":/<bundle name>/description.txt" (empty when it has none).
std::vector<ov::io::ResourceBundleInfo> findResourceBundles(const ov::string::String& library);

/// (variant name, description) of every bundle of group "level0", in list order.
/// - requires: each bundle's name splits into library, group and variant (the name
///   accessors' check fails otherwise).
std::vector<std::pair<QString, QString>>
level0ResourceBundles(const std::vector<ov::io::ResourceBundleInfo>& bundles);

/// "<library>_<group>=<variant>" of every bundle whose variant equals `variant` exactly
/// (case-sensitive), in list order, joined with ";"; empty when none matches. Example:
/// "facesearchv2_level0=ir;facesearchv2_level1=ir".
/// - requires: as level0ResourceBundles.
QString resourceBundleCoefficientString(const std::vector<ov::io::ResourceBundleInfo>& bundles,
                                        const ov::string::String& variant);

} // namespace ov::facesearch
