/*
 * Turns a list of landmark ids and head points into one detector per id and runs them together on
 * a frame. The constructor loads the shared cascades, picks cascade and mirroring for each id from
 * a table, pushes the settings into the detectors and enables the object last. From then on
 * detectFeatures hands each detector its own record in the output, so the parallel iterations need
 * no lock on the results. Failures inside the loop are collected and thrown once it has ended.
 */
#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facefeatures/FacialFeatureDetectorV2.h"
#include "posekit/facefeatures/detail/ParallelLoop.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/foundation/ScopedResourceBundle.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/ModelStreamHeader.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <omp.h>

#include <array>
#include <exception>

namespace ov_ks_fsv2::facialfeaturedetector {

namespace {

using ov::learning::cascade::ImageClassificationCascade;
using ov::string::String;
using CascadePtr = std::shared_ptr<const ImageClassificationCascade>;

/// The cascade ":/<bundle>/<name>" of a registered bundle; null when the bundle lacks it.
/// - throws LoadException for a stream that is not a cascade.
CascadePtr readCascade(const String& bundle_name, const char* name)
{
  // A path starting with ":/" addresses Qt's resource system, so the file is found only while the
  // caller keeps the bundle registered.
  QFile file(QStringLiteral(":/") + bundle_name.qString() + QStringLiteral("/") +
             QLatin1String(name));
  if (!file.exists() || !file.open(QIODevice::ReadOnly))
    return nullptr;
  QDataStream stream(&file);
  // The stream version has to be set before load, because QDataStream decodes its types according
  // to it.
  ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
  auto cascade = std::make_shared<ImageClassificationCascade>();
  load(stream, *cascade);
  return cascade;
}

[[noreturn]] void throwUnsupportedId(const String& message, const ov::exception::SourceLocation& at)
{
  throw ov::exception::NotImplementedException(message, at);
}

} // namespace

FacialFeaturesDetectorV2::FacialFeaturesDetectorV2(
    const String& bundle_list, const std::vector<std::int32_t>& landmark_ids,
    const std::vector<ov::vector::dVector3>& h_points)
{
  // The loop below indexes h_points by the position of the id, so a shorter list would be read
  // past its end.
  OV_PRECONDITION(landmark_ids.size() == h_points.size());

  const String library("facesearchv2");
  const String group("level1");
  const String bundle_name = ov::io::resourceBundleName(
      library, group, ov::io::resourceBundleVariant(bundle_list, library, group));
  // The cascades are held by shared pointers, so a landmark and its mirrored partner use one
  // object: ids 0 and 3 both take cascades[0], and ids 1 and 2 both take cascades[1].
  std::array<CascadePtr, kLevel1Cascades> cascades;
  {
    // Registered only while the cascades are read.
    const ov::io::ScopedResourceBundle bundle(ov::string::concat3(
        bundle_name, ov::io::kModelResourceLibraryPrefix, ov::io::kModelResourceLibrarySuffix));
    for (int i = 0; i < kLevel1Cascades; ++i)
      cascades[i] = readCascade(bundle_name, kLevel1CascadeNames[i]);
  }
  // One missing cascade disables the object even if no requested id needs it. Returning here
  // leaves _detectors empty and _enabled false, which detectFeatures tests first.
  for (const CascadePtr& cascade : cascades)
    if (!cascade) {
      OV_LOG(1, String("Face search level 1 disabled - no resources could be loaded"));
      return;
    }

  const ov::vector::dVector3 normal(0.0, 0.0, 1.0);
  for (std::size_t i = 0; i < landmark_ids.size(); ++i) {
    const Level1Landmark* traits = nullptr;
    // Id 4, for example, finds the entry {4, kMouthCorner, true}: its detector gets cascades[2]
    // and a mirrored patch. An id without an entry leaves traits null and ends the construction
    // with an exception.
    for (const Level1Landmark& t : kLevel1Landmarks)
      if (t.id == landmark_ids[i])
        traits = &t;
    if (!traits)
      throwUnsupportedId(String("unsupported FaceLandmarkId"), OV_SOURCE_LOCATION());
    _detectors.push_back(std::make_shared<FacialFeatureDetectorV2>(
        traits->id, cascades[traits->cascade], h_points[i], normal, traits->mirrored));
  }
  // The detectors start with their own default extents of 0.06, so the group extents must be
  // pushed before the first detection.
  propagateSettings();
  _enabled = true;
}

FacialFeaturesDetectorV2::~FacialFeaturesDetectorV2() = default;

void FacialFeaturesDetectorV2::setSettings(const Settings& settings)
{
  _settings = settings;
  // On a disabled object there is no detector to update, and the settings are merely stored.
  propagateSettings();
}

// Ids 0 to 3 share the eye extent, 4 and 5 the mouth extent, and 6, 7 and 500 the nose extent. An
// id added to kLevel1Landmarks needs a group here too, or propagateSettings throws during
// construction.
ov::vector::dVector2 FacialFeaturesDetectorV2::searchExtent(const Settings& settings,
                                                            std::int32_t id)
{
  if (id >= 0 && id <= 3)
    return ov::vector::dVector2(settings.eyeCornerSearchExtentX, settings.eyeCornerSearchExtentY);
  if (id == 4 || id == 5)
    return ov::vector::dVector2(settings.mouthCornerSearchExtentX,
                                settings.mouthCornerSearchExtentY);
  if (id == 6 || id == 7 || id == 500)
    return ov::vector::dVector2(settings.noseSearchExtentX, settings.noseSearchExtentY);
  throwUnsupportedId(String("Unknown FaceLandmarkId ") + String::number(id), OV_SOURCE_LOCATION());
}

void FacialFeaturesDetectorV2::propagateSettings()
{
  for (const std::shared_ptr<FacialFeatureDetectorV2>& detector : _detectors) {
    // Starting from the detector's present settings keeps the value of any field that is not
    // assigned below.
    FacialFeatureDetectorV2::Settings s = detector->settings();
    s.relativeThreshold = _settings.relativeThreshold;
    s.minimumResponse = _settings.minimumResponse;
    const ov::vector::dVector2 extent = searchExtent(_settings, detector->landmarkId());
    s.searchExtentX = extent.x();
    s.searchExtentY = extent.y();
    detector->setSettings(s);
  }
}

bool FacialFeaturesDetectorV2::detectFeatures(const ov::image::ImagePyramid& pyramid,
                                              const ov::projgeom::dEuclidean3D& c_Rt_h,
                                              std::vector<LandmarkDetection>& detections) const
{
  if (!_enabled)
    return false;
  // The vector gets its final size before the loop starts. Iterations then write to separate
  // elements and nothing reallocates under them.
  detections.resize(_detectors.size());

  // The face searcher's settings decide the team size (0: the run time's default).
  const int threads = detail::teamSize(omp_threads_detect_features);

  // An exception must not leave an OpenMP parallel region, so each iteration catches its own and
  // parks it here until the loop is over.
  ov::thread::openmp::ExceptionCollector collector;
  const int count = static_cast<int>(_detectors.size());
  static ov::thread::LoopSite site(omp_threads_detect_features.region());
  ov::thread::parallelFor(site, threads, count, [&](int i, int) {
    // An OpenMP loop cannot be left early. After a failure the iterations still to come return at
    // once, while those already running finish and fill their records.
    if (collector.hasException())
      return;
    try {
      OV_PROFILE_CODE_REGION(iteration,
                             "facesearchv2!private/facialfeaturedetector/facialfeaturesdetectorv2!"
                             "FacialFeaturesDetectorV2::detectFeatures!iteration");
      _detectors[i]->detect(pyramid, c_Rt_h, detections[i]);
    } catch (const ov::exception::InternalException& e) {
      collector.store(e);
    } catch (const std::exception& e) {
      // Other standard exceptions are wrapped in an InternalException that carries on only their
      // what() text.
      collector.store(
          ov::exception::InternalException(String(e.what()), OV_SOURCE_LOCATION(), 1,
                                           String("std::exception caught in destructor")));
    }
  });
  collector.rethrow();
  return true;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
