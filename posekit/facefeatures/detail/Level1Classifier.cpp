#include "posekit/facefeatures/detail/Level1Classifier.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/foundation/ScopedResourceBundle.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/ops/Normalize.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/learning/ModelStreamHeader.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <boost/numeric/conversion/cast.hpp>

namespace ov_ks_fsv2::facefeatures::detail {

using ov::string::String;

bool readLevel1Classifier(const String& bundle_list, const char* entry,
                          ov::learning::svm::BinarySVMClassifier& classifier)
{
  const String library("facesearchv2");
  const String group("level1");
  const String bundle = ov::io::resourceBundleName(
      library, group, ov::io::resourceBundleVariant(bundle_list, library, group));
  const ov::io::ScopedResourceBundle registration(ov::string::concat3(
      bundle, ov::io::kModelResourceLibraryPrefix, ov::io::kModelResourceLibrarySuffix));
  QFile file(QStringLiteral(":/") + bundle.qString() + QLatin1Char('/') + QLatin1String(entry));
  if (!file.open(QIODevice::ReadOnly))
    return false;
  QDataStream stream(&file);
  try {
    ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion(stream);
    classifier.inputFromStream(stream);
  } catch (const ov::exception::LoadException&) {
    throw;
  } catch (const ov::exception::InternalException&) {
    // Every step of the read is decided by the file's bytes, so whatever the SVM layer
    // refuses on the way (a count beyond its range, a model of three classes) is a model
    // that cannot be read, reported as such.
    stream.setStatus(QDataStream::ReadCorruptData);
    ov::io::detail::throwLoadFailed(stream, OV_SOURCE_LOCATION());
  } catch (const boost::numeric::bad_numeric_cast&) {
    stream.setStatus(QDataStream::ReadCorruptData);
    ov::io::detail::throwLoadFailed(stream, OV_SOURCE_LOCATION());
  }
  return true;
}

ov::image::ops::ovhog::OvHogFeature patchHogFeature()
{
  return ov::image::ops::ovhog::OvHogFeature(ov::vector::iVector2(64, 40), {1, 3, 4, 5, 7});
}

bool normalisedHogFeatures(const ov::image::ops::ovhog::OvHogFeature& hog,
                           const ov::image::Image<ov::image::GRAY_8U>& patch,
                           const ov::image::Image<ov::image::GRAY_32F>& mask,
                           ov::vector::dVector& features)
{
  // The deviation is exact (integer sums), so 0 means one grey level and nothing else.
  if (ov::image::ops::stats::meanStdDev(patch, patch.rect()).second == 0.0)
    return false;
  ov::image::Image<ov::image::GRAY_32F> normalised;
  ov::image::ops::stats::normalizeMeanStdDev(patch, normalised);
  features = hog.computeFeature(normalised, mask);
  return true;
}

} // namespace ov_ks_fsv2::facefeatures::detail
