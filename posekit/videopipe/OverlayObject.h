#pragma once
// videoLib::OverlayObject: the base of every drawing that an overlay list
// holds over a frame (segments, rectangles, texts, ...): a colour, a line
// width before scaling, a deep copy and the painting through a transform
// chain from the frame's lens-image coordinates to the painted pixels.
//
// Shapes never change once built; lists own them and copy them by clone.

#include <QColor>

#include <memory>

class QPainter;

namespace ov::image::coords {
class ImageTransformChain;
}

namespace videoLib {

class OverlayObject
{
public:
  /// colour is 0xAARRGGBB; its alpha takes effect.
  OverlayObject(QRgb colour, float width) : _colour(QColor::fromRgba(colour)), _width(width) {}
  virtual ~OverlayObject() = default;
  OverlayObject& operator=(const OverlayObject&) = delete;

  const QColor& colour() const noexcept { return _colour; }
  float width() const noexcept { return _width; }

  /// A new object of the same class, equal to this one.
  virtual std::unique_ptr<OverlayObject> clone() const = 0;
  /// Draws the shape; its pen width is width() x scale.
  virtual void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                     float scale) const = 0;

protected:
  OverlayObject(const OverlayObject&) = default;

private:
  QColor _colour;
  float _width;
};

} // namespace videoLib
