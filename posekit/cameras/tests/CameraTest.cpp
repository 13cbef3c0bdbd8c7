/*
 * Checks the camera base class through TestCamera: how lens parameters are stored, how they reach
 * the transform chains of source images, when the rectification map is kept or renewed, and what
 * the class answers by default. Each test builds its own camera from kInfo and lens(), so no
 * camera state passes between tests. The image tests follow one path: lens parameters go in, an
 * image gets a chain from them, and rectification then either returns that image or makes a new
 * one. Pointer comparisons tell a kept image or map from a renewed one.
 */
#include "posekit/cameras/Camera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/VideoFrameUtils.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/TestCamera.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/Rectification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace camera_test {

using CameraPack::Camera;
using CameraPack::CameraInstanceInfo;
using ov::image::ImageBase;
using ov::image::coords::LensParameters;
using ov::vector::iVector2;
using testing_support::TestCamera;

const CameraInstanceInfo kInfo("TestCamera", 0, "Test Model", {}, "", "", 55.0f);

// Square pixels without skew; k1 makes it a distorted lens.
LensParameters lens(double k1 = 0.0, int cols = 640, int rows = 480)
{
  // The principal point is the middle of the pixel grid with pixel centres on whole numbers: 640
  // columns give 319.5 and 480 rows give 239.5.
  return LensParameters(500, 500, (cols - 1) / 2.0, (rows - 1) / 2.0, 0, k1, cols, rows);
}

std::shared_ptr<ImageBase> image(ov::image::ImageCode code, int cols, int rows)
{
  std::shared_ptr<ImageBase> result = ov::image::ops::create::create(code, iVector2(cols, rows));
  ov::image::ops::create::clear(*result);
  return result;
}

struct SignalCounter
{
  void onSignal() { ++count; }
  int count = 0;
  ov::pattern::signalslot::Slot<void()> slot{this, &SignalCounter::onSignal};
};

// The camera stores the unsupported terms as given and logs a warning for each one that is set;
// they are dropped on the way into a chain, as effectiveLensParams shows by returning 0 for a k3
// of 0.5.
TEST(Camera, LensCoefficientsK3AndK4AreKeptButLeftOutOfChains)
{
  TestCamera camera(kInfo, lens());
  testing_support::LogCapture log;
  LensParameters withK3 = lens();
  withK3.setK3(0.5);
  camera.setLensParams(withK3);
  EXPECT_TRUE(log.contains("WARNING: Unsupported lens coefficient k3"));
  EXPECT_FALSE(log.contains("k4"));
  EXPECT_EQ(camera.lensParams().k3(), 0.5);
  EXPECT_EQ(Camera::effectiveLensParams(withK3).k3(), 0.0);

  // A chain without the k3 term: no distortion at all, so the image is rectified as it is.
  const auto frame = image(ov::image::GRAY_8U, 640, 480);
  camera.initSourceImageTransformChain(frame, false);
  EXPECT_TRUE(frame->hasLensParameters());
  EXPECT_FALSE(frame->transformChain().hasLensDistortion());

  LensParameters both = lens();
  // NaN is unequal to everything, itself included, so it counts as a set coefficient and has to be
  // checked with isnan below.
  both.setK3(std::numeric_limits<double>::quiet_NaN());
  both.setK4(-1.0);
  // A fresh capture, so that the k3 warning from the first call cannot satisfy the check below.
  testing_support::LogCapture second;
  camera.setLensParams(both);
  EXPECT_TRUE(second.contains("WARNING: Unsupported lens coefficient k3"));
  EXPECT_TRUE(second.contains("WARNING: Unsupported lens coefficient k4"));
  EXPECT_TRUE(std::isnan(camera.lensParams().k3()));
}

TEST(Camera, ChangedLensParametersSignalOnceAndRenewTheMap)
{
  TestCamera camera(kInfo, lens());
  SignalCounter counter;
  // The direct connection runs the slot inside the emitting call, so the count can be read right
  // after setLensParams returns.
  camera.lensParamsChangedSignal().connect(counter.slot,
                                           ov::pattern::signalslot::policy::DirectConnection());
  const auto firstMap = camera.rectificationMap();
  ASSERT_TRUE(firstMap);
  EXPECT_TRUE(firstMap->isEmpty());

  camera.setLensParams(lens());
  EXPECT_EQ(counter.count, 0) << "the parameters it was made with";
  EXPECT_EQ(camera.rectificationMap(), firstMap);

  camera.setLensParams(lens(-0.1));
  const auto secondMap = camera.rectificationMap();
  camera.setLensParams(lens(-0.1));
  EXPECT_EQ(counter.count, 1);
  EXPECT_NE(secondMap, firstMap);
  EXPECT_EQ(camera.rectificationMap(), secondMap);

  // Parameters no chain takes (a singular camera matrix) change nothing.
  LensParameters singular = lens();
  singular.setFx(0.0);
  // With fx at 0 the matrix has no inverse; the exception must leave the earlier k1 of -0.1 in
  // place and the count at 1.
  EXPECT_THROW(camera.setLensParams(singular), ov::exception::TransformException);
  EXPECT_EQ(camera.lensParams().k1(), -0.1);
  EXPECT_EQ(counter.count, 1);
}

TEST(Camera, SourceImageChainsCarryLensPoseAndTheResizeFromTheCalibrationSize)
{
  // A unit quaternion, 0.5 + 0.5 = 1, for a quarter turn about x; rotation and translation both
  // differ from the identity, so a pose that was not carried over would show.
  const ov::geom::EuclideanTransform3Adaptor<double> pose(
      ov::projgeom::RotationQuaternion<double>(std::sqrt(0.5), std::sqrt(0.5), 0, 0),
      ov::vector::dVector3(1, 2, 3));
  TestCamera camera(kInfo, lens(-0.1), pose);

  const auto full = image(ov::image::GRAY_8U, 640, 480);
  camera.initSourceImageTransformChain(full, false);
  EXPECT_EQ(full->transformChain().chainedTransform2D().size(), 0u);
  EXPECT_TRUE(full->transformChain().hasLensDistortion());
  const ov::geom::Transform3DParameters stored = full->transformChain().worldToCameraTransform();
  EXPECT_DOUBLE_EQ(stored.rw(), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(stored.tz(), 3.0);

  const auto half = image(ov::image::GRAY_8U, 320, 240);
  camera.initSourceImageTransformChain(half, false);
  ASSERT_EQ(half->transformChain().chainedTransform2D().size(), 1u);
  // The homography runs from calibration size to frame size, 640x480 to 320x240; swapping the
  // arguments would describe the inverse scaling.
  EXPECT_EQ(half->transformChain().l_H_p().forwardHomography(),
            VideoSourcePack::VideoFrameUtils::resizeHomography(iVector2(640, 480), iVector2(320, 240)));

  // An image with lens parameters keeps its chain unless forced.
  TestCamera other(kInfo, LensParameters(100, 100, 10, 10, 0, 0, 640, 480));
  // full still carries the parameters of camera, so the focal length stays 500 here; the forced
  // call replaces it with 100 and, as this lens has k1 at 0, the distortion goes too.
  other.initSourceImageTransformChain(full, false);
  EXPECT_EQ(full->transformChain().u_K_c()(0, 0), 500.0);
  other.initSourceImageTransformChain(full, true);
  EXPECT_EQ(full->transformChain().u_K_c()(0, 0), 100.0);
  EXPECT_FALSE(full->transformChain().hasLensDistortion());

  testing_support::expectFatal([&] { camera.initSourceImageTransformChain(nullptr, false); },
                               "Precondition failure: source_image");
}

TEST(Camera, RectificationOffOrNeededNotGivesTheSameImage)
{
  TestCamera camera(kInfo, lens(-0.1));
  const auto frame = image(ov::image::GRAY_8U, 640, 480);
  // Rectification is off until setRectifySourceImages turns it on, yet the frame still receives
  // its chain.
  EXPECT_EQ(camera.prepareSourceImage(frame, false), frame);
  EXPECT_TRUE(frame->hasLensParameters());

  TestCamera pinhole(kInfo, lens());
  pinhole.setRectifySourceImages(true);
  const auto rectified = image(ov::image::GRAY_8U, 640, 480);
  // Switched on, but the lens has no distortion and the frame has the calibration size, so there
  // is nothing to correct and the same object comes back.
  EXPECT_EQ(pinhole.prepareSourceImage(rectified, false), rectified);

  testing_support::expectFatal([&] { camera.checkRectifySourceImage(nullptr); },
                               "Precondition failure: source_image");
}

TEST(Camera, RectifiedImagesAreNewAndYuvComesOutAsBgr)
{
  TestCamera camera(kInfo, lens(-0.1));
  camera.setRectifySourceImages(true);
  struct Case
  {
    ov::image::ImageCode code, expected;
  };
  for (const Case c : {Case{ov::image::GRAY_8U, ov::image::GRAY_8U},
                       Case{ov::image::YUY2, ov::image::BGR_24U},
                       Case{ov::image::I420, ov::image::BGR_24U}}) {
    const auto frame = image(c.code, 640, 480);
    const auto result = camera.prepareSourceImage(frame, false);
    ASSERT_NE(result, frame);
    EXPECT_EQ(result->imageCode(), c.expected);
    EXPECT_TRUE(result->transformChain().isRectified());
    EXPECT_FALSE(frame->transformChain().isRectified()) << "the source keeps its chain";
  }
}

TEST(Camera, AChangedLensHomographyRenewsABuiltMap)
{
  TestCamera camera(kInfo, lens(-0.1));
  camera.setRectifySourceImages(true);
  testing_support::LogCapture log;
  // Frames of another size than the calibration's carry a homography, which the map
  // path rectifies.
  camera.prepareSourceImage(image(ov::image::GRAY_8U, 320, 240), false);
  const auto built = camera.rectificationMap();
  EXPECT_FALSE(built->isEmpty());
  EXPECT_FALSE(log.contains("resetting rectification map")) << "the first rectification";

  // A different image object of the same size: the map is kept because the homography is equal,
  // not because the image is the same.
  camera.prepareSourceImage(image(ov::image::GRAY_8U, 320, 240), false);
  EXPECT_EQ(camera.rectificationMap(), built) << "the same homography keeps the map";

  camera.prepareSourceImage(image(ov::image::GRAY_8U, 160, 120), false);
  EXPECT_TRUE(log.contains("HomographyTransform change => resetting rectification map"));
  EXPECT_FALSE(log.contains("WARNING: HomographyTransform"));
  EXPECT_NE(camera.rectificationMap(), built);
  // The renewed map takes the size of the frame that caused it, 160x120, not the calibration size.
  EXPECT_EQ(camera.rectificationMap()->size(), iVector2(160, 120));
}

TEST(Camera, ControllerAndTheBaseAnswers)
{
  TestCamera camera(kInfo, lens());
  EXPECT_FALSE(camera.hasCameraController());
  // These two checks must run before setCameraController: both the accessor and the signal getter
  // need a controller to be set.
  testing_support::expectFatal([&] { camera.cameraController(); },
                               "Precondition failure: _camera_controller_ptr");
  testing_support::expectFatal([&] { camera.exposureModeChangedSignal(); },
                               "Precondition failure: _camera_controller_ptr");
  auto controller = std::make_shared<CameraPack::NullCameraController>();
  camera.setCameraController(controller);
  // hasCameraController answers false although cameraController() now works, so it cannot be used
  // to test whether the accessor may be called.
  EXPECT_FALSE(camera.hasCameraController()) << "the null controller has no controls";
  EXPECT_EQ(&camera.cameraController(), controller.get());
  EXPECT_EQ(&camera.exposureModeChangedSignal(), &controller->exposureMode.valueChanged());

  EXPECT_EQ(camera.modelName(), ov::string::String("Test Model"));
  EXPECT_EQ(camera.intProperty1(), 0);
  EXPECT_FALSE(camera.setSyncMaster(nullptr));
  camera.setReflectionMinimize(true);
  EXPECT_FALSE(camera.reflectionMinimize());
  EXPECT_EQ(camera.imageBrightness(), 0.0f);
  EXPECT_EQ(camera.exposureModes(), std::vector<int>{0});
  EXPECT_EQ(camera.gainControllerType(), "NullGainController");
  EXPECT_FALSE(camera.hasDriverControlPanel());
}

TEST(Camera, ExposureModeNames)
{
  TestCamera camera(kInfo, lens());
  // The instance method answers N/A here even for 5, which the static table below names Infrared.
  EXPECT_EQ(camera.exposureModeName(5), "N/A");
  const char* const names[] = {"N/A",      "Auto",     "Flickerless (50Hz)", "Flickerless (60Hz)",
                               "Sunlight", "Infrared", "Custom"};
  for (int mode = 0; mode <= 6; ++mode)
    EXPECT_EQ(Camera::standardExposureModeName(mode), names[mode]) << mode;
  EXPECT_EQ(Camera::standardExposureModeName(-1), "Custom");
}

} // namespace camera_test
