/*
 * Translates the camera driver's numeric codes by plain switch lookups that keep no state. A video
 * mode yields a pixel format and a size, the pixel format in turn yields an image code and a bit
 * depth, and a frame-rate code yields a rate in Hz or a register value. Unknown codes get a
 * fallback value and no exception.
 */
#include "posekit/cameras/PtGreyTables.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/image/ImageCode.h"

namespace CameraPack::PtGrey {

int flyCaptureVideoModeToPixelFormat(int videoMode, bool raw)
{
  switch (videoMode) {
  case 0:
    return 8;
  case 1:
  case 3:
  case 17:
  case 20:
  case 22:
  case 50:
    return 4;
  case 2:
    return 2;
  case 4:
  case 18:
  case 21:
  case 23:
  case 51:
    return kPixelFormatBgr;
  case 5:
  case 7:
  case 8:
  case 10:
  case 11:
    return raw ? kPixelFormatRaw8 : kPixelFormatMono8;
  case 6:
  case 9:
  case 19:
  case 24:
  case 52:
    return raw ? kPixelFormatRaw16 : kPixelFormatMono16;
  default:
    // An unknown mode still gets a usable format here; flyCaptureVideoModeToSize is the one that
    // marks it, with -1 x -1.
    return kPixelFormatMono8;
  }
}

int flyCapturePixelFormatToImageCode(int pixelFormat)
{
  switch (pixelFormat) {
  case kPixelFormatMono8:
  case kPixelFormatRaw8:
    return ov::image::GRAY_8U;
  case 4:
    return ov::image::YUY2;
  case kPixelFormatMono16:
  case kPixelFormatRaw16:
    return ov::image::GRAY_16U;
  case kPixelFormatBgr:
    return ov::image::BGR_24U;
  case kPixelFormatBgrU:
    return ov::image::BGRA_32U;
  default:
    return -1;
  }
}

int flyCapturePixelFormatBits(int pixelFormat)
{
  switch (pixelFormat) {
  case kPixelFormatMono8:
  case kPixelFormatRaw8:
    return 8;
  case kPixelFormatMono16:
  case kPixelFormatRaw16:
    return 16;
  case kPixelFormatBgr:
    return 24;
  case kPixelFormatBgrU:
    return 32;
  default:
    return 0;
  }
}

double flyCaptureFrameRateToHz(int frameRate)
{
  switch (frameRate) {
  case 0:
    return 1.875;
  case 1:
    return 3.75;
  case 2:
    return 7.5;
  case 3:
    return 15.0;
  case 6:
    return 60.0;
  case 7:
    return 120.0;
  case 8:
    return 240.0;
  // Code 4 has no case of its own and gets its 30 Hz here.
  default:
    return 30.0;
  }
}

std::pair<int, int> flyCaptureVideoModeToSize(int videoMode)
{
  switch (videoMode) {
  case 0:
    return {160, 120};
  case 1:
    return {320, 240};
  case 2:
  case 3:
  case 4:
  case 5:
  case 6:
    return {640, 480};
  case 7:
  case 17:
  case 18:
  case 19:
    return {800, 600};
  case 8:
  case 9:
  case 20:
  case 21:
    return {1024, 768};
  case 10:
  case 22:
  case 23:
  case 24:
    return {1280, 960};
  case 11:
  case 50:
  case 51:
  case 52:
    return {1600, 1200};
  default:
    return {-1, -1};
  }
}

// The values rise in steps of 0x20000000, so the rate sits in the top three bits. Code 5 has no
// value, which shifts the later codes down by one: code 6 gives 5 * 0x20000000 = 0xA0000000.
std::uint32_t flyCaptureFrameRateToRegisterVal(unsigned int frameRate)
{
  switch (frameRate) {
  case 0:
    return 0x00000000u;
  case 1:
    return 0x20000000u;
  case 2:
    return 0x40000000u;
  case 3:
    return 0x60000000u;
  case 4:
    return 0x80000000u;
  case 6:
    return 0xA0000000u;
  case 7:
    return 0xC0000000u;
  case 8:
    return 0xE0000000u;
  default:
    Debug::logMessage("WARNING: Unrecognized frame-rate value, setting 60Hz", DEBUG_CODE_LOCATION);
    return 0xA0000000u;
  }
}

const std::vector<int>& supportedVideoModes()
{
  // Holds just the modes whose pixel format is mono or BGR in flyCaptureVideoModeToPixelFormat.
  static const std::vector<int> modes{4, 5, 6, 18, 7, 19, 21, 8, 9, 23, 10, 24, 51, 11, 52};
  return modes;
}

const std::vector<int>& supportedFrameRates()
{
  // These are exactly the codes with a register value of their own, so probing them does not raise
  // the frame-rate warning.
  static const std::vector<int> rates{0, 1, 2, 3, 4, 6, 7, 8};
  return rates;
}

} // namespace CameraPack::PtGrey
