#pragma once
// CameraPack::VideoFormat: one mode of a camera or a recorded stream (image
// code, frame rate, size, row order), and the choice of the format a camera
// starts with.
//
//   unsigned index;
//   VideoFormat f = VideoFormat::findPreferredFormat(formats, index, false, 20.0, 60.0, 60.0);
//
// A plain value; no locking. Every function is reentrant.

#include "posekit/numerics/Vector.h"

#include <string>
#include <vector>

namespace CameraPack {

class VideoFormat
{
public:
  /// Invalid: code -1, rate 0, size 0 x 0, top-down.
  VideoFormat() = default;
  /// Valid exactly when imageCode >= 0, frameRate > 0, width > 0 and height > 0; an invalid
  /// combination logs the warning "Invalid format: " + toString() and stays invalid.
  VideoFormat(int imageCode, double frameRate, int width, int height, bool bottomUp = false);

  bool isValid() const noexcept { return _valid; }
  int imageCode() const noexcept { return _imageCode; }
  double frameRate() const noexcept { return _frameRate; }
  int width() const noexcept { return _width; }
  int height() const noexcept { return _height; }
  ov::vector::iVector2 size() const { return ov::vector::iVector2(_width, _height); }
  bool bottomUp() const noexcept { return _bottomUp; }

  /// - requires: "frame_rate > 0.0" (a NaN fails it).
  void setFrameRate(double frame_rate);
  /// 1 / frame rate; 0 for an invalid format.
  double framePeriod() const noexcept;

  /// Same image code, width and height; rate and row order play no part.
  bool sameImage(const VideoFormat& other) const noexcept;
  /// sameImage and rates less than 1 Hz apart; the row order plays no part.
  bool operator==(const VideoFormat& other) const noexcept;
  bool operator!=(const VideoFormat& other) const noexcept { return !(*this == other); }

  /// "BGR_24U (640,480) 30.00 hz": the code's name, the size and the rate with two decimals,
  /// independent of the locale.
  std::string toString() const;

  /// Drops the invalid formats, sorts the rest by preference (the higher code first; for
  /// rates less than 1 Hz apart the larger area first; else the higher rate first; stable)
  /// and keeps the first of each run of equal formats.
  static void normalizeFormats(std::vector<VideoFormat>& formats);

  /// The format a camera starts with: a VGA (640 x 480) size, else the size nearest VGA
  /// (|640 - w| x |480 - h|); within it a rate in [minimum, maximum] when there is one, the
  /// rate nearest the preferred one (clamped into the window), then the first of the codes
  /// GRAY_8U, I420, YUY2, BGR_24U, BGRA_32U, else the first top-down format. A single format
  /// is taken as it is (unless vgaOnly refuses it). `index` receives the position of the
  /// choice in `formats`, or all bits set with the invalid format when there is no choice
  /// (no formats, none valid, or no VGA format under vgaOnly).
  /// - requires: "min_vga_frame_rate >= 0.0", "min_vga_frame_rate <= max_vga_frame_rate".
  static VideoFormat findPreferredFormat(const std::vector<VideoFormat>& formats,
                                         unsigned int& index, bool vgaOnly,
                                         double min_vga_frame_rate, double max_vga_frame_rate,
                                         double preferred_frame_rate);
  /// The same with vgaOnly false and the window [20, 60] preferring 60.
  static VideoFormat findPreferredFormat(const std::vector<VideoFormat>& formats);

private:
  bool _valid = false;
  int _imageCode = -1;
  double _frameRate = 0.0;
  int _width = 0;
  int _height = 0;
  bool _bottomUp = false;
};

} // namespace CameraPack
