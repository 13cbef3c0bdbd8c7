#pragma once
// What the camera function tests share: the interface initialised for a case
// and shut down after it, strings and images made in their registries
// directly, image-push formats and cameras, and the camera behind a handle.

#include "platform/videocapture/fake/FakeCaptureSystem.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/ov_api.h"
#include "posekit/videopipe/capture/CameraNameList.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>

namespace api_testing {

/// Initialised for the case, shut down after it (which forgets every camera and type).
class InitialisedTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override { EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK); }
};

/// Initialised, over scripted capture devices: the device directory left disabled and empty
/// as registering type 0 finds it in a fresh process, and the camera name lists looked for
/// in an empty folder of the case's own.
class CaptureDevicesTest : public InitialisedTest
{
protected:
  CaptureDevicesTest()
  {
    directory().clearDeviceLists();
    directory().setVideoCaptureSourcesDisabled(true);
    DirectShow::Private::cameraWhiteList().setFoldersForTesting({lists.path()});
    DirectShow::Private::cameraBlackList().setFoldersForTesting({lists.path()});
  }
  ~CaptureDevicesTest() override
  {
    directory().clearDeviceLists();
    directory().setVideoCaptureSourcesDisabled(true);
    DirectShow::Private::cameraWhiteList().setFoldersForTesting({});
    DirectShow::Private::cameraBlackList().setFoldersForTesting({});
  }

  static DirectShow::Private::DirectShowFilterFactory& directory()
  {
    return DirectShow::Private::DirectShowFilterFactory::instance();
  }

  /// A device with 640 x 480 and 320 x 240 YUY2 at 30 and 15 Hz.
  platform::videocapture::FakeCaptureSystem::Device& addCamera(const std::string& path,
                                                               const std::string& card)
  {
    auto& device = fake.addDevice(path, card);
    fake.addFormat(device, platform::videocapture::kPixelYUYV, {{640, 480}, {320, 240}},
                   {{1, 30}, {1, 15}});
    return device;
  }

  /// The list of the one device "HD Webcam" (/dev/video0), with type 0 registered.
  ovCameraInfoList listOneCamera()
  {
    addCamera("/dev/video0", "HD Webcam");
    EXPECT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
    ovCameraInfoList list{};
    EXPECT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
    return list;
  }

  QTemporaryDir lists;
  platform::videocapture::FakeCaptureSystem fake;
  platform::videocapture::ScopedCaptureSystem use{fake};
};

inline ovStringHandle makeString(const QString& text)
{
  return ov::miravue::stringRegistry().add(std::make_shared<ov::string::String>(text));
}

inline std::string textOf(ovStringHandle handle)
{
  std::shared_ptr<ov::string::String> text;
  return ov::miravue::stringRegistry().find(handle, text) ? text->toStdString() : std::string();
}

/// A cleared image in the image registry, with planes 32-byte aligned.
inline ovImageHandle makeImage(ovImageCode code = OV_API_IMAGECODE_GRAY_8U, int cols = 640,
                               int rows = 480)
{
  std::shared_ptr<ov::image::ImageBase> image = ov::image::ops::create::create(
      static_cast<ov::image::ImageCode>(code), ov::vector::iVector2(cols, rows));
  ov::image::ops::create::clear(*image);
  return ov::miravue::registerFrameImage(image);
}

inline ovCameraVideoFormat videoFormat(int32_t code = OV_API_IMAGECODE_GRAY_8U, int32_t w = 640,
                                       int32_t h = 480, float rate = 30.0f)
{
  ovCameraVideoFormat format{};
  format.res = {w, h};
  format.format = code;
  format.frame_rate = rate;
  return format;
}

/// A new image-push camera of the format; a null handle when refused.
inline ovCameraHandle makePushCamera(const ovCameraVideoFormat& format = videoFormat(),
                                     int fifo = 2, const ovCameraSettings* settings = nullptr)
{
  ovCameraHandle handle = nullptr;
  EXPECT_EQ(ovCameraCreateImagePush(&format, fifo, settings, &handle), OV_API_RC_OK);
  return handle;
}

/// A raw sequence of frames of 8 x 6 pixels in the folder, which carries no transform chain.
inline ovStringHandle writeSequence(const testing_support::TemporaryFolder& folder, int frames,
                                    const std::string& name = "take.hd3")
{
  testing_support::Hd3Layout layout;
  layout.width = 8;
  layout.height = 6;
  const QString path = folder.file(name);
  testing_support::writeBytes(path, testing_support::hd3Bytes(layout, frames));
  return makeString(path);
}

/// A new file camera over a sequence of three frames, at 60 degrees.
inline ovCameraHandle makeFileCamera(const testing_support::TemporaryFolder& folder,
                                     int32_t loop = 1)
{
  const int32_t degrees = 60;
  ovCameraSettings settings{};
  settings.approx_fov_deg = &degrees;
  ovCameraHandle handle = nullptr;
  EXPECT_EQ(ovCameraCreateFile(writeSequence(folder, 3), loop, &settings, &handle), OV_API_RC_OK);
  return handle;
}

inline std::shared_ptr<CameraPack::Camera> cameraOf(ovCameraHandle handle)
{
  return ov::miravue::cameraInterfacePtr(handle);
}

inline std::shared_ptr<CameraPack::ImagePushCamera> pushCameraOf(ovCameraHandle handle)
{
  return std::dynamic_pointer_cast<CameraPack::ImagePushCamera>(cameraOf(handle));
}

/// Equal to the last bit.
inline bool sameLens(const ovCameraLensParams& a, const ovCameraLensParams& b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

/// The interface's lens of the field of view at the size.
inline ovCameraLensParams lensFromHFOV(int32_t degrees, int32_t w, int32_t h)
{
  ovCameraLensParams lens{};
  EXPECT_EQ(ovCameraLensParamsFromHFOV(degrees, {w, h}, &lens), OV_API_RC_OK);
  return lens;
}

/// A pin-hole lens calibrated at the size, its principal point in the middle.
inline ovCameraLensParams pinholeLens(int32_t w = 640, int32_t h = 480, double focal = 500.0)
{
  ovCameraLensParams lens{};
  lens.focal_len = {focal, focal};
  lens.principal_point = {w / 2.0, h / 2.0};
  lens.calib_res = {w, h};
  return lens;
}

} // namespace api_testing
