#pragma once
// videoLib::OverlayData: the ordered list of overlay drawings of one image,
// filled while its frame is processed and painted by the displays. Every
// pipeline item holds one list per layer and camera. Coordinates handed to
// the add operations are lens-image coordinates of the frame's image; the
// chain given to paint maps them to the painted pixels.
//
// The list owns its objects; copying a list copies them by clone (a deep
// copy) and never copies the lock. Lists come from the process-wide pool of
// their size and are shared by std::shared_ptr.
//
// Thread-safe: every operation holds the list's recursive lock while it reads
// or changes the objects, painting included (the shapes draw under it), so a
// processing thread may add to a list while the GUI thread paints it. A copy
// or an assignment clones the source under the source's lock, then replaces
// the objects under its own; it never holds both.

#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/OverlayObject.h"
#include "posekit/videopipe/OverlayTextStyle.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QImage;
class QString;

namespace imageLib {
class SImage;
}
namespace ov::string {
class String;
}

namespace videoLib {

class OverlayData : public ov::thread::policy::ObjectLevelLockable<OverlayData>
{
public:
  /// Empty, with room for 20 objects.
  OverlayData();
  /// A new lock and clones of other's objects, in other's order.
  OverlayData(const OverlayData& other);
  /// Nothing for a self-assignment; else this list's objects are replaced by clones of
  /// other's, in other's order.
  OverlayData& operator=(const OverlayData& other);
  /// Clears the list; what that raises is logged as a warning, never passed on.
  virtual ~OverlayData();

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  /// Appends the object, which the list owns from now on; null is ignored.
  void addObject(std::unique_ptr<OverlayObject> object);

  // Each add operation appends one new shape.

  /// An OverlaySegment from start to end.
  void addSegment(const ov::vector::fVector2& start, const ov::vector::fVector2& end, QRgb colour, float width);
  /// An OverlayRect of rect.
  void addRect(const ov::geom::iRect2D& rect, QRgb colour, float width);
  /// An OverlayCross of half size 5.
  void addCross(const ov::vector::fVector2& centre, QRgb colour, float width);
  /// An OverlayCross of half size size x 0.5.
  void addCross(const ov::vector::fVector2& centre, float size, QRgb colour, float width);
  /// An OverlayCircle of radii size / 2.
  void addCircle(const ov::vector::fVector2& centre, const ov::vector::fVector2& size, QRgb colour, float width);
  /// An OverlayText of width 1.
  void addText(const std::string& text, const OverlayTextStyle& style, QRgb colour);
  /// An OverlayPolygon.
  void addPolygon(const std::vector<ov::vector::fVector2>& points, bool filled, bool closed, QRgb colour,
                  float width);
  /// An OverlayPolyline.
  void addPolyline(const std::vector<ov::vector::fVector2>& points, bool connected, QRgb colour, float width);
  /// An Overlay3DCoordinateFrame (see there); when it cannot be made, its error passes on
  /// and nothing is appended.
  void addCoordinateFrame(const ov::projgeom::Euclidean3D<double>& pose,
                          const ov::image::coords::ImageTransformChain& chain, double length, double width,
                          const ov::string::String& labelX, const ov::string::String& labelY,
                          const ov::string::String& labelZ, QRgb colourX, QRgb colourY, QRgb colourZ);

  /// Deletes every object.
  void clear();
  std::size_t size() const;
  /// The object at that position in list order, or null past the end. The list keeps it:
  /// valid until the list next changes.
  const OverlayObject* objectAt(std::size_t index) const;

  /// Paints every object, first to last, with these arguments; the painter keeps the pen,
  /// brush and font the last one set.
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain, float scale) const;
  /// The same on a painter of its own on image; an empty list creates no painter and leaves
  /// the image untouched, and so does a null image.
  void paint(QImage& image, const ov::image::coords::ImageTransformChain& chain, float scale) const;

  /// Writes the 8-bit grey image with the list painted on it in colour (through the chain
  /// of the image's own transforms, at scale 1) as a PNG file. False, with errorMessage
  /// "Only type U8 images supported" for an image of another type (nothing written), or
  /// "Cannot write to file " + fileName when the file cannot be written.
  /// - throws: the transform conversion's error when the image carries a transform other
  ///   than a homography.
  bool saveImage(const QString& fileName, const imageLib::SImage& image, QString& errorMessage) const;

private:
  using Objects = std::vector<std::unique_ptr<OverlayObject>>;

  /// Clones of the objects, taken under the lock.
  Objects clones() const;

  Objects _objects;
};

} // namespace videoLib
