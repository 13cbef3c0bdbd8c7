#pragma once
// How a bundle name becomes a model resource library file name and back:
// prefix + bundle name + suffix. The face search models use
// kModelResourceLibraryPrefix and kModelResourceLibrarySuffix, so the bundle
// resource_facesearchv2_level1_ir ships as
// libov_ks_resource_facesearchv2_level1_ir_6.2.so. The build names the
// libraries it makes from these two constants as well
// (cmake/PosekitModelResources.cmake reads them from this file).
//
// A value. findResourceBundles is thread-safe (it goes through the registry).

#include "posekit/foundation/ResourceBundleInfo.h"
#include "posekit/foundation/String.h"

#include <vector>

namespace ov::string {

/// prefix + middle + suffix. Mind the order: the first argument lands in the middle.
String concat3(const String& middle, const String& prefix, const String& suffix);

} // namespace ov::string

namespace ov::io {

inline constexpr const char* kModelResourceLibraryPrefix = "libov_ks_";
inline constexpr const char* kModelResourceLibrarySuffix = "_6.2.so";

class ResourceLibraryNaming
{
public:
  ResourceLibraryNaming(const ov::string::String& prefix, const ov::string::String& suffix);

  /// The bundles of `library` installed in resourceBundleFolder(): every regular file named
  /// prefix + "resource_<library>_<group>_<variant>" + suffix, the three parts free of "_",
  /// sorted by ResourceBundleInfo's ordering; a file the filter matches whose name does not
  /// split so is skipped with a warning (level 1).
  /// With read_descriptions 1 each library is registered for a moment and the text of its
  /// resource ":/<bundle name>/description.txt" read (empty when it has none); any other
  /// value leaves the descriptions empty.
  std::vector<ResourceBundleInfo> findResourceBundles(const ov::string::String& library,
                                                      int read_descriptions) const;

private:
  ov::string::String _prefix;
  ov::string::String _suffix;
};

} // namespace ov::io
