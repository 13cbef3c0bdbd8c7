#pragma once
// The industrial camera's driver codes: video modes, frame rates and pixel
// formats turned into image codes, sizes, rates and register values, and the
// modes and rates that detection probes. Pure functions, reentrant.

#include <cstdint>
#include <utility>
#include <vector>

namespace CameraPack::PtGrey {

/// The driver's pixel format of a video mode; modes that carry raw colour data
/// give their raw format when `raw`.
int flyCaptureVideoModeToPixelFormat(int videoMode, bool raw);
/// The image code of a driver pixel format; -1 for one without.
int flyCapturePixelFormatToImageCode(int pixelFormat);
/// Bits per pixel of a driver pixel format; 0 for an unknown one.
int flyCapturePixelFormatBits(int pixelFormat);
/// The rate of a frame-rate code in Hz; 30 for a code without its own.
double flyCaptureFrameRateToHz(int frameRate);
/// Width and height of a video mode; -1 x -1 for an unknown one.
std::pair<int, int> flyCaptureVideoModeToSize(int videoMode);
/// The value of the camera's frame-rate register for a rate code; any code
/// without one logs "WARNING: Unrecognized frame-rate value, setting 60Hz" and
/// gives the 60 Hz value.
std::uint32_t flyCaptureFrameRateToRegisterVal(unsigned int frameRate);

/// The video modes detection probes, in order.
const std::vector<int>& supportedVideoModes();
/// The frame-rate codes detection probes, in order.
const std::vector<int>& supportedFrameRates();

/// Driver pixel formats that this system names.
constexpr int kPixelFormatMono8 = 1;
constexpr int kPixelFormatMono16 = 32;
constexpr int kPixelFormatRaw8 = 512;
constexpr int kPixelFormatRaw16 = 1024;
constexpr int kPixelFormatBgr = 0x10000001;
constexpr int kPixelFormatBgrU = 0x10000002;

} // namespace CameraPack::PtGrey
