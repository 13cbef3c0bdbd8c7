#pragma once
// videoLib::Overlay3DCoordinateFrame: the three axes of a 3D coordinate frame
// (a tracked head's pose, say) drawn over the video as arrows from the
// frame's origin, each with a triangular head and an optional label,
// projected once, at construction, through the image's lens model. Parts
// farther from the camera are drawn first.
//
// Its own colour is the x axis colour. No lock: built on the processing
// thread and painted under the owning list's lock.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/videopipe/OverlayObject.h"
#include "posekit/videopipe/detail/OverlayShape.h"

#include <memory>
#include <vector>

namespace ov::string {
class String;
}

namespace videoLib {

class Overlay3DCoordinateFrame : public OverlayObject, public detail::PooledOverlay<Overlay3DCoordinateFrame>
{
public:
  /// For each axis u (x, then y, then z) of length `length`, with the head direction v
  /// (y for the x axis, x for the others) and d = 0.1 x length, through chain.l_from_w of
  /// pose's points: four segments of the axis colour (origin to tip, tip to both head
  /// points tip - d u +- d v, and between the head points) and, unless its label is empty,
  /// the label as a text of font 0 at 1.25 x the axis end. The items are then ordered by the
  /// depth of their frame-coordinate points in the chain's camera frame, largest first
  /// (items of equal depth in no particular order).
  /// - pose: frame coordinates to world coordinates.
  /// - requires: "itc.hasLensParameters()" (chain).
  Overlay3DCoordinateFrame(const ov::projgeom::Euclidean3D<double>& pose,
                           const ov::image::coords::ImageTransformChain& chain, double length, double width,
                           const ov::string::String& labelX, const ov::string::String& labelY,
                           const ov::string::String& labelZ, QRgb colourX, QRgb colourY, QRgb colourZ);
  ~Overlay3DCoordinateFrame() override;

  /// The axis shapes in drawing order.
  const std::vector<std::shared_ptr<OverlayObject>>& items() const noexcept { return _items; }

  /// Colour, width and clones of the items, in order.
  std::unique_ptr<OverlayObject> clone() const override;
  /// Every item in order, with the same arguments.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Nothing.
  void print() const override;
  /// Nothing: no visitor operation is for frames.
  void accept(OverlayVisitor* visitor) override;
  /// - requires: "typeid(other) == typeid(*this)".
  void copyData(const OverlayObject& other) override;
  /// The items become clones of other's, in order.
  void copyData(const Overlay3DCoordinateFrame& other);

private:
  struct DrawItem;

  Overlay3DCoordinateFrame(const Overlay3DCoordinateFrame& other);

  static void addAxisOverlays(std::vector<DrawItem>& items, const ov::vector::dVector3& u,
                              const ov::vector::dVector3& v, const ov::projgeom::Euclidean3D<double>& pose,
                              const ov::image::coords::ImageTransformChain& itc, double length, double width,
                              const ov::string::String& label, QRgb colour);
  static void sortOverlayByDrawOrder(const ov::image::coords::ImageTransformChain& itc,
                                     std::vector<DrawItem>& items);
  static std::vector<std::shared_ptr<OverlayObject>>
  clonesOf(const std::vector<std::shared_ptr<OverlayObject>>& items);

  std::vector<std::shared_ptr<OverlayObject>> _items;
};

} // namespace videoLib
