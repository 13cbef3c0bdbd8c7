#pragma once
// Keeps a model resource library registered while it lives, so that a model
// reader can open its entries under ":/" + bundle name:
//
//   ScopedResourceBundle bundle(concat3(name, kModelResourceLibraryPrefix,
//                                       kModelResourceLibrarySuffix));
//   QFile model(QStringLiteral(":/") + name.qString() + QStringLiteral("/entry"));
//
// A missing entry means the bundle is not installed; the reader reports that
// in its own words. Bound to one thread; the registry it uses is thread-safe.

#include "posekit/foundation/String.h"

namespace ov::io {

class ScopedResourceBundle
{
public:
  /// Registers the library file name with the bundle registry.
  explicit ScopedResourceBundle(const ov::string::String& library_file_name);
  ScopedResourceBundle(const ScopedResourceBundle&) = delete;
  ScopedResourceBundle& operator=(const ScopedResourceBundle&) = delete;
  /// Unregisters it again; the last user unloads the library.
  ~ScopedResourceBundle();

private:
  ov::string::String _library_file_name;
};

} // namespace ov::io
