#pragma once
// What a capture node's formats are in the media layer's terms: the media
// subtype of a pixel format, media types for formats without an image code,
// the list of (format, size, rate) capabilities a node offers, and frame
// rates as intervals.
//
// A driver's answers are outside data: sizes outside 1 to 16384 and intervals
// with a zero part are skipped. A size range offers its smallest and largest
// size and 640 x 480 when it lies inside; an interval range its fastest and
// slowest rate and 30 Hz when it lies inside. Reentrant.

#include "platform/videocapture/CaptureSystem.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <cstdint>
#include <vector>

namespace DirectShow::Private {

/// One format a node can deliver, with the node's pixel format and interval behind it.
struct CaptureCapability
{
  VideoMediaType type;
  std::uint32_t pixelFormat = 0;
  ::platform::videocapture::Fraction interval;
};

/// YUYV "YUY2", GREY "Y800", Y16 "Y16 ", YU12 "I420", BGR24 RGB24, BGR32, XBGR32 and ABGR32
/// RGB32; any other pixel format its own FOURCC.
GUID captureSubtype(std::uint32_t pixelFormat) noexcept;

/// The video media type of a node's format: RGB rows top-down; a subtype without an image
/// code gets a bitmap header with the FOURCC as its compression.
VideoMediaType captureMediaType(std::uint32_t pixelFormat, std::uint32_t width,
                                std::uint32_t height,
                                const ::platform::videocapture::Fraction& interval);

/// The interval of a rate: 1/n for a whole rate, 1001/(n x 1001) for NTSC rates, else the
/// frame time over 10^7.
::platform::videocapture::Fraction intervalOfRate(double frameRate) noexcept;
/// The rate of an interval; 0 when a part is 0.
double rateOfInterval(const ::platform::videocapture::Fraction& interval) noexcept;

/// The node's capabilities in the driver's order of formats, sizes and intervals.
/// Returns the first failing call's error.
int enumerateCaptureCapabilities(::platform::videocapture::CaptureSystem& system,
                                 ::platform::videocapture::Handle handle,
                                 std::vector<CaptureCapability>& capabilities);

} // namespace DirectShow::Private
