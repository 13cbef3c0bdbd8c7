#pragma once
// videoLib::OverlayTextStyle: where and how an overlay text stands: its
// anchor in lens-image coordinates, how it is aligned on the anchor, the
// font size index (videoLib::overlayFont) and a dark box behind it.

#include "posekit/numerics/Vector.h"

#include <cstdint>

namespace videoLib {

struct OverlayTextStyle
{
  ov::vector::fVector2 position{0.0f, 0.0f};
  /// 0: the text on the anchor's +x side; 1: on its -x side; 2: centred.
  std::int32_t horizontalAlignment = 0;
  /// 0: top at the anchor; 1: centred; 2: bottom at the anchor.
  std::int32_t verticalAlignment = 0;
  std::int32_t fontSize = 0;
  bool background = false;
};

} // namespace videoLib
