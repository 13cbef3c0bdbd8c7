#pragma once
// What the head tracking engine's tests share: frames pushed into the engines' test camera,
// scripted cameras of chosen types, a home folder of the test's own (documents,
// configuration and data folders in it), a scripted processor description, frames pushed
// until the engine has sent them, and the engine errors' codes.

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/engines/tests/support/EngineTestCameras.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <vector>
#include <functional>
#include <memory>
#include <string>

namespace engine_test {

using engines_test::fieldOfViewLens;
using engines_test::kFormat;
using engines_test::pushCamera;

/// Pushes frame `number` (a plain grey picture) into the running camera.
inline bool pushFrame(CameraPack::ImagePushCamera& camera, int number, int timeout_ms = 1000)
{
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(640, 480));
  ov::image::ops::create::clear(*image);
  ov::matrix::dMatrix3x3 identity;
  identity.fill(0.0);
  identity(0, 0) = identity(1, 1) = identity(2, 2) = 1.0;
  return camera.push(image, timeout_ms, camera.lensParams(), {}, identity, number,
                     ov::timer::PreciseTimeValue(1000.0 + number / 30.0));
}

/// A controller of a given type name whose exposure modes are the given values.
class NamedController : public CameraPack::CameraController
{
public:
  NamedController(std::string type_name, const std::vector<int>& exposure_values) : _typeName(std::move(type_name))
  {
    std::vector<Property::ParamEnum::Entry> entries;
    for (const int value : exposure_values)
      entries.push_back({CameraPack::Camera::standardExposureModeName(value), value});
    exposureMode.setEnums(entries);
  }
  const std::string& typeName() const override { return _typeName; }
  void notifyParameterChanged(Property::ParameterBase*) override {}

private:
  std::string _typeName;
};

/// The pipe's scripted camera (640 x 480 grey at 30 Hz) under a type name of choice, with
/// a controller (the null one unless given), a gain controller type and an exposure mode.
class TypedCamera : public testing_support::ScriptedCamera
{
public:
  explicit TypedCamera(std::string type_name = "ScriptedCamera",
                       std::shared_ptr<CameraPack::CameraController> controller =
                           std::make_shared<CameraPack::NullCameraController>(),
                       std::string gain_controller = "NullGainController")
      : ScriptedCamera(640, 480), _typeName(std::move(type_name)), _gainController(std::move(gain_controller))
  {
    setCameraController(controller);
  }
  const std::string& typeName() const override { return _typeName; }
  std::string gainControllerType() const override { return _gainController; }
  int exposureMode() const override { return _exposure; }
  void setExposure(int mode) { _exposure = mode; }

private:
  std::string _typeName;
  std::string _gainController;
  std::atomic<int> _exposure{1};
};

/// HOME, its documents folder and the XDG folders in a temporary folder of the program's
/// own, made on first use (the library keeps the documents folder it found first). Each
/// use starts without a "Tavimor" folder in the documents.
class TemporaryHome
{
public:
  TemporaryHome()
  {
    const QString made = documents() + QStringLiteral("/Tavimor");
    QDir(made).removeRecursively();
    QFile::remove(made);
  }
  static QString path() { return folder().path(); }
  static QString documents() { return path() + QStringLiteral("/Documents"); }

private:
  static const QTemporaryDir& folder()
  {
    static const QTemporaryDir dir;
    static const bool homed = [] {
      const std::string home = dir.path().toStdString();
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      return QDir(dir.path()).mkpath(QStringLiteral("Documents"));
    }();
    (void)homed;
    return dir;
  }
};

/// A processor of the given vector support and processor count.
class ScriptedProcessor : public ov::platform::CpuInfo
{
public:
  ScriptedProcessor(bool sse2, int processors) : _sse2(sse2), _processors(processors) {}
  VendorId vendor() const override { return VENDOR_UNKNOWN; }
  int brandIndex() const override { return 0; }
  int numberOfProcessors() const override { return _processors; }
  bool hasFeature(int feature) const override { return feature == SSE2 ? _sse2 : feature == MMX || feature == SSE; }
  unsigned cacheLineSize() const override { return 64; }
  std::string processorName() const override { return "Scripted"; }
  std::string description() const override { return "Scripted\n"; }
  int numberOfCores() const override { return _processors; }

private:
  bool _sse2;
  int _processors;
};

/// The code of the EngineError the body raises (0 when none), its message in message.
inline std::int32_t codeOf(const std::function<void()>& body, std::string& message)
{
  try {
    body();
  } catch (const ov::engine::EngineError& e) {
    message = e.message();
    return e.code();
  }
  return 0;
}

/// Waits up to timeout_ms for the condition, checking every millisecond.
bool eventually(const std::function<bool()>& condition, int timeout_ms = 5000);

} // namespace engine_test
