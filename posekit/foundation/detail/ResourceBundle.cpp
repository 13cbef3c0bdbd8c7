#include "posekit/foundation/detail/ResourceBundle.h"

#include "posekit/foundation/Logging.h"

// Qt's resource registration functions are exported by QtCore but declared in no
// public header; compiled resource tables declare them the same way.
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*,
                             const unsigned char*);
QT_END_NAMESPACE

namespace ov::io {

using ov::string::String;

ResourceBundle::ResourceBundle(const String& path) : _library(path.qString())
{
  if (path.isEmpty() || !_library.load())
    return;
  _register = reinterpret_cast<ResourceExportFunction>(_library.resolve("registerResources"));
  _unregister = reinterpret_cast<ResourceExportFunction>(_library.resolve("unregisterResources"));
  if (_register != nullptr && _unregister != nullptr) {
    _register(&qRegisterResourceData);
    _registered = true;
    return;
  }
  _library.unload();
  OV_LOG(1, String("Resource Bundle '%1' is missing registration symbols").arg(path));
}

ResourceBundle::~ResourceBundle()
{
  if (_registered) {
    _unregister(&qUnregisterResourceData);
    _library.unload();
  }
}

} // namespace ov::io
