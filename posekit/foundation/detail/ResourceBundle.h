#pragma once
// One loaded model resource library (private to the foundation: only the bundle
// registry creates and owns these).
//
// A model resource library exports registerResources and unregisterResources
// (C calling convention, possibly one entry under both names). Each takes a
// resource registration function and calls it once per compiled resource table
// it carries, passing that table's format version and its tree, names and data.
// Loading hands Qt's registration function to registerResources, unloading
// hands Qt's unregistration function to unregisterResources.
//
// Not copyable. Not synchronised: the registry serialises every use under its
// mutex.

#include "posekit/foundation/String.h"

#include <QtCore/QLibrary>

namespace ov::io {

/// bool (version, tree, names, data): Qt's resource (un)registration function.
using ResourceRegistrationFunction = bool (*)(int, const unsigned char*, const unsigned char*,
                                              const unsigned char*);
/// The exports of a model resource library; they answer 1, which is ignored.
using ResourceExportFunction = int (*)(ResourceRegistrationFunction);

class ResourceBundle
{
public:
  /// Loads the library at the absolute path and registers its resources. A library that does
  /// not load leaves the bundle not loaded, silently; one that lacks either export is unloaded
  /// again and the warning "Resource Bundle '<path>' is missing registration symbols" is
  /// logged. An empty path loads nothing.
  explicit ResourceBundle(const ov::string::String& path);
  ResourceBundle(const ResourceBundle&) = delete;
  ResourceBundle& operator=(const ResourceBundle&) = delete;
  /// Unregisters the resources and unloads the library when it is loaded.
  ~ResourceBundle();

  /// True while the library is loaded and its resources registered.
  bool isLoaded() const noexcept { return _registered; }

  /// Registrations of this bundle's library file name; 1 at construction.
  int use_count = 1;

private:
  ResourceExportFunction _register = nullptr;
  ResourceExportFunction _unregister = nullptr;
  bool _registered = false;
  QLibrary _library;
};

} // namespace ov::io
