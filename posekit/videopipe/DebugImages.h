#pragma once
// videoLib::DebugImages: a frame's debug pictures (intermediate images a
// processor wants shown), each with an optional overlay list, both keyed by
// a small id the producers choose. Producers store images directly
// (images[id] = image) and draw into overlays[id] after newOverlay(id); the
// display processor shows the image of the id it is set to.
//
// No lock: filled by the one thread that processes the frame and read once
// the frame has moved on; the overlay lists carry their own locks. Shared by
// std::shared_ptr; ids are never removed.

#include <map>
#include <memory>

namespace ov::image {
class ImageBase;
}

namespace videoLib {

class OverlayData;

struct DebugImages
{
  std::map<int, std::shared_ptr<ov::image::ImageBase>> images;
  std::map<int, std::shared_ptr<OverlayData>> overlays;

  bool hasImage(int id) const;
  /// - an absent id throws Debug::Error<videoLib::DebugImages> "DebugImages", "Image not
  ///   found: ", details the id in decimal.
  std::shared_ptr<ov::image::ImageBase> image(int id) const;
  bool hasOverlay(int id) const;
  /// - an absent id throws as image, with "Overlay not found: ".
  std::shared_ptr<OverlayData> overlay(int id) const;
  /// A new empty list becomes overlays[id], in place of (and releasing) any it had; earlier
  /// holders of the old list keep it.
  void newOverlay(int id);
};

} // namespace videoLib
