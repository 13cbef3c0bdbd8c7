#pragma once
// A display for the display processor's tests and benchmark: it writes down
// every call, keeps the last image and overlay lists it was given, and
// refuses to join a second processor or to leave one it does not belong to.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/DisplayInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class FakeDisplay : public VideoPipePack::DisplayInterface
{
public:
  void setImageFromPyramid(const ov::image::ImagePyramid& pyramid, const OverlayList& overlays,
                           bool mirror) override
  {
    if (recording)
      calls.push_back("setImage");
    ++images;
    image = pyramid.sourceImage();
    lastOverlays = overlays;
    lastMirror = mirror;
  }
  void addedToDisplayProcessor(VideoPipePack::DisplayProcessor* added) override
  {
    DEBUG_PRECONDITION(processor == nullptr);
    processor = added;
    calls.push_back("added");
  }
  void removedFromDisplayProcessor(VideoPipePack::DisplayProcessor* removed) override
  {
    DEBUG_PRECONDITION(processor == removed);
    processor = nullptr;
    calls.push_back("removed");
  }
  void detachImage() override { calls.push_back("detach"); }
  void setPenWidth(float width) override
  {
    if (recording)
      calls.push_back("pen " + std::to_string(width));
    penWidth = width;
  }
  bool isVisible() const override { return visible; }

  bool visible = true;
  /// Whether image and pen calls go into calls (the benchmark turns it off).
  bool recording = true;
  VideoPipePack::DisplayProcessor* processor = nullptr;
  std::vector<std::string> calls;
  int images = 0;
  std::shared_ptr<const ov::image::ImageBase> image;
  OverlayList lastOverlays;
  bool lastMirror = false;
  float penWidth = 0.0f;
};

} // namespace testing_support
