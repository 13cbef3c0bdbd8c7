#pragma once
// What findResourceBundles reports of one installed model resource bundle: its name
// and the text of its description resource.
//
// A value; copyable. Reentrant.

#include "posekit/foundation/String.h"

namespace ov::io {

class ResourceBundleInfo
{
public:
  ResourceBundleInfo(const ov::string::String& bundle_name, const ov::string::String& description);

  /// The parts of the bundle name as splitResourceBundleName gives them.
  /// - requires: the name splits, else the check condition
  ///   "splitResourceBundleName( _bundle_name, library_name, resource_group, resource_variant)"
  ///   fails.
  ov::string::String libraryName() const;
  ov::string::String groupName() const;
  ov::string::String variantName() const;

  const ov::string::String& bundleName() const noexcept { return _bundle_name; }
  /// Empty when the bundle carries no description or it was not read.
  ov::string::String description() const { return _description; }

  /// By bundle name, then by description (the empty string first).
  friend bool operator<(const ResourceBundleInfo& a, const ResourceBundleInfo& b);

private:
  ov::string::String _bundle_name;
  ov::string::String _description;
};

} // namespace ov::io
