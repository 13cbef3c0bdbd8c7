#pragma once
// The process-wide registry of loaded model resource libraries.
//
// Each library file name has an entry from its first registerBundle to the
// unregisterBundle that brings its use count back to 0. The first registration
// loads the library from "<folder>/<file name>" and registers its resources; the
// outcome is fixed for the entry's whole life, so a library that failed to load
// is not tried again until every user has gone. The last unregistration
// unregisters the resources and unloads the library. File names are compared
// case-sensitively.
//
// A model library is code that runs when it is loaded, so it is only ever
// loaded by absolute path from the registry's folder: that folder is absolute
// (by default the folder of the module holding the registry, that is of
// libposekit40.so, or of a test program), and a file name that holds a "/" is
// not loaded. Neither the working folder nor the loader's search path
// (LD_LIBRARY_PATH) is ever searched.
//
// Thread-safe: every operation holds the registry's mutex for its whole run,
// loading and unloading included, so loads of model libraries are serialised
// process-wide. The registry is created on first use and destroyed at exit,
// which unloads every library still registered.

#include "posekit/foundation/String.h"

#include <memory>

namespace ov::io {

class ResourceBundleRegistry
{
public:
  static ResourceBundleRegistry& instance();

  ResourceBundleRegistry(const ResourceBundleRegistry&) = delete;
  ResourceBundleRegistry& operator=(const ResourceBundleRegistry&) = delete;
  ~ResourceBundleRegistry();

  /// A file name that holds a "/" gets an entry that is not loaded, with the warning
  /// "Resource Bundle '<name>' is not a file name; it is not loaded".
  void registerBundle(const ov::string::String& library_file_name);
  /// A name that is not registered is ignored.
  void unregisterBundle(const ov::string::String& library_file_name);

  /// The absolute folder that holds the model resource libraries; until set, the folder of
  /// the module that holds this code (empty, and nothing loads, if that cannot be found).
  /// Changing it affects only entries created afterwards.
  ov::string::String folder() const;
  /// - requires: folder is empty (which restores the default) or an absolute path.
  void setFolder(const ov::string::String& folder);

private:
  ResourceBundleRegistry();
  struct State;
  std::unique_ptr<State> _state;
};

/// The registry's folder.
ov::string::String resourceBundleFolder();
/// Sets the registry's folder; an empty argument restores the default.
/// - requires: folder is empty or an absolute path.
void setResourceBundleFolder(const ov::string::String& folder);

} // namespace ov::io
