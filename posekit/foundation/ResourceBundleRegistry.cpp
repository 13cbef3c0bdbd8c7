/*
 * Shares loaded model libraries between users through a map from file name to a counted
 * ResourceBundle. Registering a new name builds the path from the current folder and creates the
 * entry; registering it again only raises the count, and unregistering lowers it until the entry
 * is erased. One mutex guards both the map and the folder, and the free functions at the end
 * forward to the single instance.
 */
#include "posekit/foundation/ResourceBundleRegistry.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/detail/ResourceBundle.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <map>

namespace ov::io {

using ov::string::String;

namespace {

// The folder of the module that holds this code: the folder of libposekit40.so,
// or of the program that links the foundation statically.
String moduleFolder()
{
  // The function's own address identifies the module to look up, so the result does not depend on
  // the working folder.
  const std::string module =
      ::platform::processinfo::modulePathOf(reinterpret_cast<const void*>(&moduleFolder));
  if (module.empty())
    return String();
  return String(QFileInfo(QFile::decodeName(QByteArray::fromStdString(module))).absolutePath());
}

} // namespace

struct ResourceBundleRegistry::State
{
  mutable ov::thread::Mutex mutex;
  std::map<QString, std::shared_ptr<ResourceBundle>> bundles;
  String default_folder{moduleFolder()};
  // Must stay declared after default_folder, from which it is initialised.
  String folder{default_folder};
};

ResourceBundleRegistry::ResourceBundleRegistry() : _state(std::make_unique<State>()) {}

ResourceBundleRegistry::~ResourceBundleRegistry()
{
  // The lock ends with this body, before _state and the mutex inside it are destroyed.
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
    // An existing entry is reused whatever its load gave and whatever the folder is now.
    ++it->second->use_count;
    return;
  }
  // Stays empty for a rejected name or an unknown folder. The entry is still created, so that
  // later registrations and unregistrations of the name are counted. With folder "/opt/models" and
  // name "libx.so" it becomes "/opt/models/libx.so".
  String path;
  if (key.contains(QLatin1Char('/')))
    OV_LOG(
        1,
        String("Resource Bundle '%1' is not a file name; it is not loaded").arg(library_file_name));
  else if (!_state->folder.isEmpty())
    path = String("%1/%2").arg(_state->folder, library_file_name);
  _state->bundles.emplace(key, std::make_shared<ResourceBundle>(path));
}

void ResourceBundleRegistry::unregisterBundle(const String& library_file_name)
{
  ov::thread::Lock lock(_state->mutex);
  const auto it = _state->bundles.find(library_file_name.qString());
  if (it == _state->bundles.end())
    return;
  // Tests the count from before the decrement: 2 becomes 1 and the entry stays, 1 becomes 0 and it
  // is erased, still under the mutex.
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
  // A relative path would make loading depend on the working folder.
  OV_PRECONDITION(folder.isEmpty() || QDir::isAbsolutePath(folder.qString()));
  ov::thread::Lock lock(_state->mutex);
  // Entries already in the map are left alone.
  _state->folder = folder.isEmpty() ? _state->default_folder : folder;
}

String resourceBundleFolder() { return ResourceBundleRegistry::instance().folder(); }

void setResourceBundleFolder(const String& folder)
{
  ResourceBundleRegistry::instance().setFolder(folder);
}

} // namespace ov::io
