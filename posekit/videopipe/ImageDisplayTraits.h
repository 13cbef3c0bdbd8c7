#pragma once
// VideoPipePack::ImageDisplayTraits and RawImageDisplayTraits: what one
// display of the display processor shows: on which items (every
// frameDivisor-th frame number), mirrored or not, which overlay layers of the
// item, the frame number as a text, and (raw traits) the camera.

#include "posekit/videopipe/OverlayTextStyle.h"

#include <QRgb>

#include <array>

namespace VideoPipePack {

class ImageDisplayTraits
{
public:
  /// The bits of flags.
  enum Flag : unsigned {
    ODD_PHASE = 1,    // test the divisor on the frame number plus one
    MIRROR = 2,       // mirror the image left to right
    PAINT_HIDDEN = 4, // update the display while its window is hidden
    FRAME_NUMBER = 16 // draw the frame number
  };

  /// As many as a pipeline item has.
  static constexpr int kLayers = 15;

  virtual ~ImageDisplayTraits() = default;

  /// Show every n-th item (n >= 1).
  int frameDivisor = 1;
  unsigned flags = 0;
  /// The overlay layers drawn; layer 0 only by default.
  std::array<bool, kLayers> layerSelection{true};
  /// Where the frame-number text stands.
  videoLib::OverlayTextStyle textPlacement;
  /// 0xAARRGGBB; Qt's green.
  QRgb textColour = 0xFF00FF00;
};

class RawImageDisplayTraits : public ImageDisplayTraits
{
public:
  /// The camera whose frame is shown.
  int cameraIndex = 0;
};

} // namespace VideoPipePack
