#pragma once
// CameraPack::CameraFactory: the process-wide registry of camera types. It
// keeps the first non-empty detection result of each type, lists the detected
// cameras, and makes cameras - with lens parameters from a calibration file or
// from the approximate field of view, and a world-to-camera transform from an
// extrinsics file or the identity - remembering each under its type and
// instance index while a caller holds it. The factory never owns a camera.
//
// Threading: every operation holds the factory's recursive lock for its whole
// run, detection and camera construction included, so two threads asking for
// the same type and index get the same camera. The references returned by
// availableTypes and instanceInfo must not be used while another thread
// registers or clears.

#include "posekit/cameras/CameraCalfileLoader.h"
#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/cameras/FactoryInterface.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/numerics/Vector.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CameraPack {

class Camera;
class CameraDetector;

class CameraFactory : public Pattern::FactoryInterface<Camera, ov::thread::policy::ObjectLevelLockable>
{
public:
  using ClearHook = std::function<void()>;
  /// Run on a camera of the type right after its create function made it, before its
  /// preferred format is set, with the description it was made from.
  using AfterCreateHook = std::function<void(Camera&, const CameraInstanceInfo&)>;
  /// The image size (columns, rows) a lens built from the field of view is sized for.
  using ImageSizeHook = std::function<ov::vector::iVector2(const CameraInstanceInfo&)>;
  /// What a camera type adds to the making of its cameras; an empty hook adds nothing.
  struct TypeHooks
  {
    AfterCreateHook afterCreate;
    ImageSizeHook imageSize;
  };

  CameraFactory();
  ~CameraFactory() override;

  const std::vector<std::string>& availableTypes() const override;
  int numAvailable(const std::string& typeName) const override;
  /// - throws: the factory errors (see access by description).
  std::shared_ptr<Camera> access(const std::string& typeName, int instanceIndex) override;

  /// Runs the detector and keeps its result.
  void addDetector(CameraDetector& detector);
  /// A result with no camera is dropped (a later registration detects again); a type already
  /// kept keeps its first result until clear.
  void addDetectionResult(const CameraDetectionResult& result);
  /// Forgets every result, type name and instance, then runs the clear hooks. Cameras that
  /// callers hold go on working.
  void clear();
  /// Run by every clear, after the factory's tables are emptied: the layers above forget
  /// their own detection state there.
  void addClearHook(const ClearHook& hook);
  /// The hooks of the type, in place of any it had; like the clear hooks they outlive clear.
  /// They run under the factory's lock. Without them, a camera is made from its description
  /// alone and its lens is sized by the preferred format (or 640 x 480).
  void setTypeHooks(const std::string& typeName, const TypeHooks& hooks);

  /// The descriptions of all kept results, in type-name order.
  std::vector<CameraInstanceInfo> detectedCameras() const;
  /// - throws: "No such name found in the list of the detected Cameras: " for an unknown type.
  const std::vector<CameraInstanceInfo>& instanceInfo(const std::string& typeName) const;
  /// The camera of the description's type and index (any free index for -1): the live one,
  /// unchanged, or a new one made from the description.
  /// - throws: Debug::Error<Pattern::FactoryError> "Invalid camera instance information",
  ///   "No such name found in the list of the detected Cameras: ", "No cameras of this type
  ///   are available: ", "Instance index exceeds the maximum number of devices available: ",
  ///   "Null pointer returned from Camera's create method.", "Could not construct lens-model: ",
  ///   "Could not load camera extrinsics parameters: "; the create function's program errors
  ///   become factory errors.
  std::shared_ptr<Camera> access(const CameraInstanceInfo& description);

  /// The pinhole lens of a field of view and image size, in single-precision steps; its
  /// focal length is negative (-320.0 for 90 degrees and 640 columns).
  /// - requires: "horiz_fov_deg % 180 != 0".
  static void createLensParameters(int horiz_fov_deg, int cols, int rows,
                                   ov::image::coords::LensParameters& lens);

private:
  using Instances = std::vector<std::weak_ptr<Camera>>;

  const TypeHooks* typeHooks(const std::string& typeName) const;
  const CameraDetectionResult& checkDetectionResult(const std::string& typeName) const;
  std::shared_ptr<Camera> checkCameraInstance(const CameraDetectionResult& detected,
                                              int& instanceIndex);
  std::shared_ptr<Camera> createNewCamera(const CameraDetectionResult& detected,
                                          const CameraInstanceInfo& description);
  void setupLensParams(const CameraInstanceInfo& description, ov::image::coords::LensParameters& lens);
  void setupW2C(const CameraInstanceInfo& description, ov::geom::EuclideanTransform3Adaptor<double>& w2c);

  std::map<std::string, CameraDetectionResult> _detectionResults;
  std::vector<std::string> _typeNames;
  CameraCalfileLoader _calfileLoader;
  std::map<std::string, Instances> _instances;
  std::vector<ClearHook> _clearHooks;
  std::map<std::string, TypeHooks> _typeHooks;
};

using CameraFactoryHolder = Pattern::Singleton::SingletonHolder<CameraFactory, Pattern::Singleton::Lifetime>;

/// Runs the detector in the process's camera factory.
void registerCameraDetector(CameraDetector& detector);

} // namespace CameraPack
