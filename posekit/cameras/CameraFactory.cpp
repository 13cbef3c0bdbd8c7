/*
 * Finds or builds a camera by type and index. Both access overloads follow one path:
 * checkDetectionResult finds the type, checkCameraInstance settles the index and looks for a live
 * camera, and createNewCamera builds a missing one. Results, type names and instance slots are
 * filled together by addDetectionResult and emptied together by clear, so a type must be
 * registered before it can be accessed. Slots hold weak pointers, so a slot becomes free once
 * callers drop its camera. The private helpers take no lock themselves and rely on access holding
 * it.
 */
#include "posekit/cameras/CameraFactory.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraDetector.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/LensParameters.h"

#include <cmath>
#include <cstdio>

namespace CameraPack {

namespace {

using FactoryError = Debug::Error<Pattern::FactoryError>;
constexpr const char* factoryErrorTitle = "Pattern::FactoryError";

[[noreturn]] void raiseFactoryError(const char* message, const std::string& details,
                                    const Debug::CodeLocation& location)
{
  throw FactoryError(factoryErrorTitle, message, details, location);
}

} // namespace

CameraFactory::CameraFactory() = default;
CameraFactory::~CameraFactory() = default;

const std::vector<std::string>& CameraFactory::availableTypes() const
{
  Lock lock(*this);
  return _typeNames;
}

int CameraFactory::numAvailable(const std::string& typeName) const
{
  Lock lock(*this);
  const auto found = _detectionResults.find(typeName);
  return found == _detectionResults.end() ? 0 : found->second.numAvail();
}

void CameraFactory::addDetector(CameraDetector& detector)
{
  Lock lock(*this);
  // The type name is known only from the result, so detection runs even for a type already kept.
  // addDetectionResult locks again, which the recursive lock allows.
  addDetectionResult(detector.detect());
}

void CameraFactory::addDetectionResult(const CameraDetectionResult& result)
{
  Lock lock(*this);
  // An unlimited result reports -1 and so passes the empty test.
  if (result.numAvail() == 0 || _detectionResults.count(result.typeName()) != 0)
    return;
  _detectionResults.emplace(result.typeName(), result);
  _typeNames.push_back(result.typeName());
  _instances[result.typeName()] = Instances();
}

void CameraFactory::clear()
{
  std::vector<ClearHook> hooks;
  {
    Lock lock(*this);
    _detectionResults.clear();
    _typeNames.clear();
    _instances.clear();
    // The hooks are copied here and run after this lock is released, so a hook that takes other
    // locks does not do so under this one, and a hook that adds another cannot upset the loop.
    hooks = _clearHooks;
  }
  for (const ClearHook& hook : hooks)
    hook();
}

void CameraFactory::addClearHook(const ClearHook& hook)
{
  Lock lock(*this);
  _clearHooks.push_back(hook);
}

void CameraFactory::setTypeHooks(const std::string& typeName, const TypeHooks& hooks)
{
  Lock lock(*this);
  _typeHooks[typeName] = hooks;
}

// Takes no lock, because its callers run inside access. The pointer leads into the map itself and
// is null for a type without hooks.
const CameraFactory::TypeHooks* CameraFactory::typeHooks(const std::string& typeName) const
{
  const auto found = _typeHooks.find(typeName);
  return found == _typeHooks.end() ? nullptr : &found->second;
}

std::vector<CameraInstanceInfo> CameraFactory::detectedCameras() const
{
  Lock lock(*this);
  std::vector<CameraInstanceInfo> cameras;
  for (const auto& [name, result] : _detectionResults) {
    if (result.numAvail() == 0)
      continue;
    cameras.insert(cameras.end(), result.instanceInfo().begin(), result.instanceInfo().end());
  }
  return cameras;
}

const std::vector<CameraInstanceInfo>& CameraFactory::instanceInfo(const std::string& typeName) const
{
  Lock lock(*this);
  const auto found = _detectionResults.find(typeName);
  if (found == _detectionResults.end())
    raiseFactoryError("No such name found in the list of the detected Cameras: ", typeName,
                      DEBUG_CODE_LOCATION);
  return found->second.instanceInfo();
}

const CameraDetectionResult& CameraFactory::checkDetectionResult(const std::string& typeName) const
{
  const auto found = _detectionResults.find(typeName);
  if (found == _detectionResults.end())
    raiseFactoryError("No such name found in the list of the detected Cameras: ", typeName,
                      DEBUG_CODE_LOCATION);
  if (found->second.numAvail() == 0)
    raiseFactoryError("No cameras of this type are available: ", typeName, DEBUG_CODE_LOCATION);
  return found->second;
}

// Settles the index in place and returns the live camera there, or null when one has to be made. A
// negative index takes the first expired slot, else the one past the end: with slots live,
// expired, live it becomes 1, and with three live slots it becomes 3, which a type of three
// cameras then refuses.
std::shared_ptr<Camera> CameraFactory::checkCameraInstance(const CameraDetectionResult& detected,
                                                           int& instanceIndex)
{
  Instances& instances = _instances[detected.typeName()];
  if (instanceIndex < 0) {
    instanceIndex = static_cast<int>(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
      if (instances[i].expired()) {
        instanceIndex = static_cast<int>(i);
        break;
      }
    }
  }
  // Unlimited types report -1 and skip this limit.
  if (detected.numAvail() > 0 && instanceIndex >= detected.numAvail())
    raiseFactoryError("Instance index exceeds the maximum number of devices available: ",
                      detected.typeName() + " " + std::to_string(instanceIndex), DEBUG_CODE_LOCATION);
  // Growing adds empty weak pointers, which count as expired: asking for index 2 first leaves 0
  // and 1 free for later negative requests. It also lets access write to the slot without a size
  // check.
  if (instances.size() <= static_cast<std::size_t>(instanceIndex))
    instances.resize(static_cast<std::size_t>(instanceIndex) + 1);
  return instances[static_cast<std::size_t>(instanceIndex)].lock();
}

std::shared_ptr<Camera> CameraFactory::access(const CameraInstanceInfo& description)
{
  Lock lock(*this);
  if (!description.isValid())
    throw FactoryError(factoryErrorTitle, "Invalid camera instance information", DEBUG_CODE_LOCATION);
  const CameraDetectionResult& detected = checkDetectionResult(description.typeName());
  int index = description.instanceIndex();
  std::shared_ptr<Camera> camera = checkCameraInstance(detected, index);
  // A live camera is returned as it is; the formats, files and field of view in the description
  // are not applied to it.
  if (camera)
    return camera;
  CameraInstanceInfo resolved = description;
  // createNewCamera refuses a negative index, so the settled one replaces a requested -1.
  resolved.setInstanceIndex(index);
  camera = createNewCamera(detected, resolved);
  // Stored only once creation has succeeded; if it throws, the slot stays expired and a later
  // request can use it.
  _instances[detected.typeName()][static_cast<std::size_t>(index)] = camera;
  return camera;
}

std::shared_ptr<Camera> CameraFactory::access(const std::string& typeName, int instanceIndex)
{
  Lock lock(*this);
  const CameraDetectionResult& detected = checkDetectionResult(typeName);
  int index = instanceIndex;
  std::shared_ptr<Camera> camera = checkCameraInstance(detected, index);
  if (camera)
    return camera;
  CameraInstanceInfo description;
  if (detected.unlimited()) {
    // The result's constructor accepts an unlimited type only with exactly one description. Each
    // camera gets a copy with its own index, so the kept result does not change.
    description = detected.instanceInfo().front();
    description.setInstanceIndex(index);
  } else {
    // In range, because checkCameraInstance refused any index at or above the number of
    // descriptions.
    description = detected.instanceInfo()[static_cast<std::size_t>(index)];
  }
  camera = createNewCamera(detected, description);
  const int stored = description.instanceIndex();
  Instances& instances = _instances[typeName];
  if (stored >= 0) {
    if (instances.size() <= static_cast<std::size_t>(stored))
      instances.resize(static_cast<std::size_t>(stored) + 1);
    instances[static_cast<std::size_t>(stored)] = camera;
  }
  return camera;
}

std::shared_ptr<Camera> CameraFactory::createNewCamera(const CameraDetectionResult& detected,
                                                       const CameraInstanceInfo& description)
{
  // These checks stand before the try block, so a broken precondition leaves as a contract failure
  // and is not turned into a factory error.
  if (description.instanceIndex() < 0)
    Debug::Private::raiseContractFailure("Precondition failure: ", "instance_info.instanceIndex() >= 0",
                                         DEBUG_CODE_LOCATION);
  if (detected.numAvail() >= 0 && description.instanceIndex() >= detected.numAvail())
    Debug::Private::raiseContractFailure(
        "Precondition failure: ",
        "(detected.numAvail() < 0) || (instance_info.instanceIndex() < detected.numAvail())",
        DEBUG_CODE_LOCATION);
  try {
    Debug::logMessage("Making new Camera of type: " + detected.typeName() +
                          " model: " + description.modelName().toStdString() + "(" +
                          std::to_string(description.instanceIndex()) + ")",
                      DEBUG_CODE_LOCATION);
    ov::image::coords::LensParameters lens;
    setupLensParams(description, lens);
    ov::geom::EuclideanTransform3Adaptor<double> w2c;
    setupW2C(description, w2c);
    std::shared_ptr<Camera> camera;
    // Calling an empty function would throw std::bad_function_call, which neither handler below
    // catches. Skipping the call gives the same error as a function that returns null.
    if (detected.createFunction())
      camera = detected.createFunction()(description, lens, w2c);
    if (!camera)
      throw FactoryError(factoryErrorTitle, "Null pointer returned from Camera's create method.",
                         DEBUG_CODE_LOCATION);
    if (const TypeHooks* hooks = typeHooks(detected.typeName()); hooks && hooks->afterCreate)
      hooks->afterCreate(*camera, description);
    camera->setVideoFormat(description.preferredFormat());
    return camera;
  } catch (const FactoryError&) {
    // Factory errors pass through with their own message and location. This handler must stay
    // ahead of the general one, which wraps other program errors so that callers of access can
    // catch a single type.
    throw;
  } catch (const Debug::ProgramError& error) {
    throw FactoryError(error, DEBUG_CODE_LOCATION);
  }
}

void CameraFactory::setupLensParams(const CameraInstanceInfo& description,
                                    ov::image::coords::LensParameters& lens)
{
  // A lens file that cannot be loaded is not an error here: the field of view takes over. setupW2C
  // is stricter with its file.
  if (!description.lensParamsFile().isEmpty() && _calfileLoader.tryLoad(description.lensParamsFile(), lens))
    return;
  // A field of view under one degree truncates to 0, which no lens can be built from.
  const int degrees = description.approxHFOVValid() ? static_cast<int>(description.approxHFOV()) : 0;
  // The fraction is dropped, so 59.9 gives 59 and 179.5 gives 179. The range keeps out 0 and 180,
  // which createLensParameters refuses.
  if (degrees < 1 || degrees > 179)
    raiseFactoryError("Could not construct lens-model: ", description.typeName(), DEBUG_CODE_LOCATION);
  int cols = 640;
  int rows = 480;
  if (const TypeHooks* hooks = typeHooks(description.typeName()); hooks && hooks->imageSize) {
    const ov::vector::iVector2 size = hooks->imageSize(description);
    cols = size[0];
    rows = size[1];
  } else if (description.isValid() && description.preferredFormat().isValid()) {
    cols = description.preferredFormat().size()[0];
    rows = description.preferredFormat().size()[1];
  }
  createLensParameters(degrees, cols, rows, lens);
}

void CameraFactory::setupW2C(const CameraInstanceInfo& description,
                             ov::geom::EuclideanTransform3Adaptor<double>& w2c)
{
  // With no file named, the transform stays as the caller built it. A named file must load,
  // because there is no fallback value to use instead.
  if (!description.extrinsicsFile().isEmpty() && !_calfileLoader.tryLoad(description.extrinsicsFile(), w2c))
    raiseFactoryError("Could not load camera extrinsics parameters: ",
                      description.extrinsicsFile().toStdString(), DEBUG_CODE_LOCATION);
}

void CameraFactory::createLensParameters(int horiz_fov_deg, int cols, int rows,
                                         ov::image::coords::LensParameters& lens)
{
  if (horiz_fov_deg % 180 == 0)
    Debug::Private::raiseContractFailure("Precondition failure: ", "horiz_fov_deg % 180 != 0",
                                         DEBUG_CODE_LOCATION);
  // Single-precision steps, as the stored calibrations of earlier releases were made with.
  const float halfAngle = static_cast<float>(horiz_fov_deg) * 0.5f;
  const float radians = static_cast<float>(static_cast<double>(halfAngle) * 0.01745329238474369);
  // The tangent itself in double precision, of the single-precision angle.
  const float t = static_cast<float>(std::tan(static_cast<double>(radians)));
  // For 60 degrees and 640 columns the half angle is 30 degrees, its tangent about 0.577 and f
  // about -554.3.
  const float f = static_cast<float>(cols) * -0.5f / t;
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(f));
  Debug::logMessage(std::string("Focal length in pixels (from approx horiz fov):") + text,
                    DEBUG_CODE_LOCATION);
  lens = ov::image::coords::LensParameters();
  // One focal length, derived from the columns, serves both axes; the rows affect only the centre
  // and the calibration size.
  lens.setFx(f);
  lens.setFy(f);
  lens.setOx(cols * 0.5);
  lens.setOy(rows * 0.5);
  lens.setCalImageCols(cols);
  lens.setCalImageRows(rows);
}

void registerCameraDetector(CameraDetector& detector)
{
  CameraFactoryHolder::instance().addDetector(detector);
}

} // namespace CameraPack
