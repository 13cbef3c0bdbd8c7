/*
 * Reduces the convenience forms of the display contract to its pure virtual ones by converting
 * their arguments. A pyramid becomes one picked image, then passes through the virtual setImage,
 * so a display's own override, such as the pacing in VideoDisplay, still applies.
 */
#include "posekit/videodisplay/VideoDisplayInterface.h"

#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videodisplay/DisplayImageSelection.h"
#include "posekit/videopipe/OverlayData.h"

namespace videoLib {

VideoDisplayInterface::~VideoDisplayInterface() = default;

void VideoDisplayInterface::addOverlay(const OverlayData& overlay)
{
  // The copy keeps the display independent of the caller's object, and the pointer to const
  // selects the pure virtual overload.
  addOverlay(std::shared_ptr<const OverlayData>(new OverlayData(overlay)));
}

void VideoDisplayInterface::setOverlay(const std::shared_ptr<const OverlayData>& overlay)
{
  // A null pointer still gives a vector of one null entry, not an empty one.
  setOverlays(OverlayVector{overlay});
}

void VideoDisplayInterface::setOverlay(const OverlayData& overlay)
{
  setOverlay(std::shared_ptr<const OverlayData>(new OverlayData(overlay)));
}

void VideoDisplayInterface::setOverlays(const ModifiableOverlayVector& overlays)
{
  // Copies the pointers only: the lists themselves stay shared with the caller.
  setOverlays(OverlayVector(overlays.begin(), overlays.end()));
}

void VideoDisplayInterface::setImageFromPyramid(const ov::image::ImagePyramid& pyramid,
                                                const ModifiableOverlayVector& overlays, bool mirrored)
{
  // The image is picked before setImage runs, so a frame dropped there has already cost its
  // selection.
  setImage(pickDisplayImage(pyramid), overlays, mirrored);
}

void VideoDisplayInterface::setImage(const ImagePtr& image, const ModifiableOverlayVector& overlays, bool mirrored)
{
  setImage(image, OverlayVector(overlays.begin(), overlays.end()), mirrored);
}

VideoDisplayInterface::ImagePtr VideoDisplayInterface::pickDisplayImage(const ov::image::ImagePyramid& pyramid)
{
  // Mode 0 asks for colour; any other value counts as grey.
  const bool colour_wanted = colorMode() == 0;
  const DisplayImageChoice choice = selectDisplayImage(pyramid, displaySize(), grayImageCodes(), colorImageCodes(),
                                                       usesOpenGL(), colour_wanted);
  return pyramid.image(choice.code, choice.level, choice.method);
}

} // namespace videoLib
