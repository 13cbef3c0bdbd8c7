#pragma once
// The capture tests' fixture: a fake capture system installed process-wide,
// the device directory enabled and emptied before and after each test, the
// camera white and black lists looked for in a folder of the test's own, and
// helpers for scripted devices.

#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"
#include "posekit/videopipe/capture/CameraNameList.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace posekit::test {

namespace vc = platform::videocapture;

class CaptureTest : public ::testing::Test
{
protected:
  CaptureTest()
  {
    directory().clearDeviceLists();
    directory().setVideoCaptureSourcesDisabled(false);
    const QString lists = QString::fromStdString(listFolder.path().string());
    DirectShow::Private::cameraWhiteList().setFoldersForTesting({lists});
    DirectShow::Private::cameraBlackList().setFoldersForTesting({lists});
  }
  ~CaptureTest() override
  {
    directory().clearDeviceLists();
    directory().setVideoCaptureSourcesDisabled(true);
    DirectShow::Private::cameraWhiteList().setFoldersForTesting({});
    DirectShow::Private::cameraBlackList().setFoldersForTesting({});
  }

  /// Writes a list file ("cam_whitelist.txt" or "cam_blacklist.txt") into the test's folder.
  void writeList(const char* fileName, const std::string& text)
  {
    std::ofstream(listFolder.path() / fileName, std::ios::binary) << text;
  }

  /// Lists (and so probes) the devices now, then forgets the calls counted so far.
  void listDevices()
  {
    directory().names(QString::fromLatin1(DirectShow::Private::DirectShowCameraFilter::categoryName));
    fake.resetCalls();
  }

  static DirectShow::Private::DirectShowFilterFactory& directory()
  {
    return DirectShow::Private::DirectShowFilterFactory::instance();
  }

  /// A device with 640 x 480 and 320 x 240 YUY2 at 30 and 15 Hz.
  vc::FakeCaptureSystem::Device& addYuyvCamera(const std::string& path, const std::string& card)
  {
    auto& device = fake.addDevice(path, card);
    fake.addFormat(device, vc::kPixelYUYV, {{640, 480}, {320, 240}}, {{1, 30}, {1, 15}});
    return device;
  }

  static QString displayName(const std::string& path)
  {
    return QString::fromStdString("@device:pnp:" + path);
  }

  /// Waits up to 5 s for the condition.
  static bool eventually(const std::function<bool()>& condition)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  TempFolder listFolder;
  vc::FakeCaptureSystem fake;
  vc::ScopedCaptureSystem use{fake};
};

} // namespace posekit::test
