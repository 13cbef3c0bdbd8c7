/*
 * Ties a resource root path to its optional registration functions, registering on construction
 * and building ":"-prefixed Qt resource names.
 */
#include "posekit/foundation/EmbeddedResourceRoot.h"

namespace ov::io {

EmbeddedResourceRoot::EmbeddedResourceRoot(const char* rootPath, TreeFunction registerTree,
                                           TreeFunction unregisterTree)
    : _path(QString::fromLatin1(rootPath)), _register(registerTree), _unregister(unregisterTree)
{
  // The this-> matters: the parameter of the same name hides the method and may be null.
  this->registerTree();
}

QString EmbeddedResourceRoot::filePath(const QString& fileName) const
{
  return QLatin1Char(':') + _path + QLatin1Char('/') + fileName;
}

void EmbeddedResourceRoot::registerTree() const
{
  if (_register)
    _register();
}

void EmbeddedResourceRoot::unregisterTree() const
{
  if (_unregister)
    _unregister();
}

} // namespace ov::io
