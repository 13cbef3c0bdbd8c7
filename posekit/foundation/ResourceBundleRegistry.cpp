#include "posekit/foundation/ResourceBundleRegistry.h"

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/detail/ResourceBundle.h"

#include <QtCore/QString>

#include <map>

namespace ov::io {

using ov::string::String;

struct ResourceBundleRegistry::State
{
  mutable ov::thread::Mutex mutex;
  std::map<QString, std::shared_ptr<ResourceBundle>> bundles;
  String folder{"."};
};

ResourceBundleRegistry::ResourceBundleRegistry() : _state(std::make_unique<State>()) {}

ResourceBundleRegistry::~ResourceBundleRegistry()
{
  ov::thread::Lock lock(_state->mutex);
  _state->bundles.clear();
}

ResourceBundleRegistry& ResourceBundleRegistry::instance()
{
  static ResourceBundleRegistry registry;
  return registry;
}

void ResourceBundleRegistry::registerBundle(const String& library_file_name)
{
  ov::thread::Lock lock(_state->mutex);
  const QString& key = library_file_name.qString();
  const auto it = _state->bundles.find(key);
  if (it != _state->bundles.end()) {
    ++it->second->use_count;
    return;
  }
  const String path = String("%1/%2").arg(_state->folder, library_file_name);
  _state->bundles.emplace(key, std::make_shared<ResourceBundle>(path));
}

void ResourceBundleRegistry::unregisterBundle(const String& library_file_name)
{
  ov::thread::Lock lock(_state->mutex);
  const auto it = _state->bundles.find(library_file_name.qString());
  if (it == _state->bundles.end())
    return;
  if (it->second->use_count-- == 1)
    _state->bundles.erase(it);
}

String ResourceBundleRegistry::folder() const
{
  ov::thread::Lock lock(_state->mutex);
  return _state->folder;
}

void ResourceBundleRegistry::setFolder(const String& folder)
{
  ov::thread::Lock lock(_state->mutex);
  _state->folder = folder.isEmpty() ? String(".") : folder;
}

String resourceBundleFolder() { return ResourceBundleRegistry::instance().folder(); }

void setResourceBundleFolder(const String& folder)
{
  ResourceBundleRegistry::instance().setFolder(folder);
}

} // namespace ov::io
