/*
 * Copies the base's colour and width, leaving derived data to copyData.
 */
#include "posekit/videopipe/OverlayObject.h"

namespace videoLib {

void OverlayObject::assign(const OverlayObject& other)
{
  if (&other == this)
    return;
  _colour = other._colour;
  _width = other._width;
}

} // namespace videoLib
