#pragma once
// videoLib::OverlayObject: the base of every drawing that an overlay list
// holds over a frame (segments, rectangles, texts, 3D frames, ...): a colour,
// a line width before scaling, a deep copy and the painting through a
// transform chain from the frame's lens-image coordinates to the painted
// pixels.
//
// Shapes change only through assign and copyData once built; lists own them
// and copy them by clone. No lock of their own: the owning list's lock is
// held while they are painted or copied.

#include <QColor>

#include <memory>

class QPainter;

namespace ov::image::coords {
class ImageTransformChain;
}

namespace videoLib {

class OverlayVisitor;

class OverlayObject
{
public:
  /// colour is 0xAARRGGBB; its alpha takes effect.
  OverlayObject(QRgb colour, float width) : _colour(QColor::fromRgba(colour)), _width(width) {}
  virtual ~OverlayObject() = default;
  OverlayObject& operator=(const OverlayObject&) = delete;

  const QColor& colour() const noexcept { return _colour; }
  float width() const noexcept { return _width; }

  /// Colour and width from other (nothing when other is this object); the class's own data
  /// stays. The same for every class.
  virtual void assign(const OverlayObject& other);
  /// A new object of the same class, equal to this one.
  virtual std::unique_ptr<OverlayObject> clone() const = 0;
  /// Draws the shape on painter (not null); its pen width is width() x scale, rounded half
  /// to even. A shape whose mapped points are not finite, or beyond the int range, draws
  /// nothing; painting never throws.
  virtual void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                     float scale) const = 0;
  /// Logs or describes the shape, as each class says.
  virtual void print() const = 0;
  /// Calls the visitor's operation for the object's own class with the object; a null
  /// visitor is ignored.
  virtual void accept(OverlayVisitor* visitor) = 0;
  /// The class's own data (not colour and width, unless the class says so) from other.
  /// - requires: "typeid(other) == typeid(*this)".
  virtual void copyData(const OverlayObject& other) = 0;

protected:
  OverlayObject(const OverlayObject&) = default;

private:
  QColor _colour;
  float _width;
};

} // namespace videoLib
