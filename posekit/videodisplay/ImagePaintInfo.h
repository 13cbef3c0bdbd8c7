#pragma once
// videoLib::ImagePaintInfo: the paint state a display backend keeps for its
// image, under the display's lock, and hands to its painter: the change
// flags of the next paint, the image shown, its placement and resampling, the
// overlay lists drawn over it, the overlays' pen width and the message text.
// Plain value.

#include <QString>

#include <memory>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace videoLib {

class OverlayData;

struct ImagePaintInfo
{
  using ImagePtr = std::shared_ptr<const ov::image::ImageBase>;
  using OverlayVector = std::vector<std::shared_ptr<const OverlayData>>;

  /// Set by every setImage (also one without an image) and never cleared; nothing is laid
  /// out or drawn from the image before.
  bool active = false;
  bool image_changed = false;
  bool overlays_changed = false;
  bool view_changed = false;
  bool layout_changed = false;
  /// The image shown (after the colour mode's conversion).
  ImagePtr image;
  bool mirrored = false;
  /// 0 centred, 1 left, 2 right.
  int display_position = 0;
  /// The resampling of the image: 0 nearest neighbour when shrinking, else linear; 1 nearest
  /// neighbour; 2 linear; 3 cubic; 4 Lanczos.
  int filter_mode = 0;
  OverlayVector overlays;
  /// Scale of the overlays' line widths.
  float pen_width = 1.0f;
  bool show_message = false;
  QString message;
  /// Kept and returned only.
  bool option_flag = false;
};

} // namespace videoLib
