/*
 * Loads a pair of models from a Qt resource bundle picked through a bundle list. The bundle name
 * is resolved first, then its library is registered, both resource paths are tested, and one
 * template reader deserialises each model into a shared pointer. The caller gets both models or
 * none.
 */
#include "posekit/facefeatures/detail/FeatureModelResources.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/foundation/ScopedResourceBundle.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QString>

namespace ov_ks_fsv2::kelp::detail {

namespace {

using ov::string::String;

template <class Model> std::shared_ptr<const Model> readResource(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    ov::io::detail::throwLoadFailed(String("Cannot open ") + String(path));
  QDataStream stream(&file);
  // Pins the serialisation format, so decoding does not shift with the Qt release in use.
  stream.setVersion(QDataStream::Qt_4_5);
  auto model = std::make_shared<Model>();
  load(stream, *model);
  return model;
}

} // namespace

std::optional<FeatureModels> loadFeatureModels(const String& bundle_list,
                                               const String& clm_resource,
                                               const String& shape_resource)
{
  const String library("facesearchv2");
  const String group("level1");
  const String bundle = ov::io::resourceBundleName(
      library, group, ov::io::resourceBundleVariant(bundle_list, library, group));
  // A named local, so the registration lasts until the function returns; the ":/" paths below
  // depend on it.
  const ov::io::ScopedResourceBundle registered(
      ov::string::concat3(bundle, String(ov::io::kModelResourceLibraryPrefix),
                          String(ov::io::kModelResourceLibrarySuffix)));
  const QString folder = QStringLiteral(":/") + bundle.qString() + QStringLiteral("/");
  const QString clm_path = folder + clm_resource.qString();
  const QString shape_path = folder + shape_resource.qString();
  // Both are tested before either is read: absence is a normal empty result, whereas a resource
  // that exists but does not open throws.
  if (!QFile::exists(clm_path) || !QFile::exists(shape_path))
    return std::nullopt;
  FeatureModels models;
  models.clm = readResource<LinearShapeTextureModel>(clm_path);
  models.shape = readResource<LinearShapeModel2Dd>(shape_path);
  return models;
}

} // namespace ov_ks_fsv2::kelp::detail
