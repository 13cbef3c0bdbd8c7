/*
 * Owns a list of overlay shapes and guards it with one lock per list. The add methods build a
 * shape first and hand it to addObject, which locks just for the append. Painting holds the lock
 * while it draws the shapes in the order they were added, so later ones cover earlier ones. Copies
 * are deep: clones locks the source, duplicates each shape and returns a list the receiver then
 * owns. saveImage renders the same list over a grey image and writes the result to disk.
 */
#include "posekit/videopipe/OverlayData.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/legacy/LegacyTransformConversion.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/videopipe/Overlay3DCoordinateFrame.h"
#include "posekit/videopipe/OverlayCircle.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayPolyline.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <utility>

namespace videoLib {

namespace {
// Room set aside to avoid early reallocations, not a limit on the number of objects.
constexpr std::size_t kReserved = 20;
}

OverlayData::OverlayData()
{
  _objects.reserve(kReserved);
}

// The lockable base is default-constructed, so the copy has a lock of its own; the source is
// locked only inside clones.
OverlayData::OverlayData(const OverlayData& other) : ObjectLevelLockable(), _objects(other.clones())
{
  _objects.reserve(kReserved);
}

OverlayData& OverlayData::operator=(const OverlayData& other)
{
  if (&other == this)
    return *this;
  // Never both locks at once: two lists assigned to each other from two threads would
  // otherwise deadlock.
  Objects replacement = other.clones();
  {
    Lock lock(*this);
    // The old objects end up in replacement, which outlives the inner block, so they are destroyed
    // after the lock is released. If cloning throws, this point is not reached and the list is
    // unchanged.
    _objects.swap(replacement);
  }
  return *this;
}

OverlayData::~OverlayData()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  clear();
  DEBUG_DESTRUCTOR_GUARD_END
}

// Goes together with the operator delete below: a block must return to the pool it came from, with
// the size it was requested with.
void* OverlayData::operator new(std::size_t size)
{
  return ov::memory::poolAllocate<OverlayData>(size);
}

void OverlayData::operator delete(void* block, std::size_t size) noexcept
{
  ov::memory::poolDeallocate<OverlayData>(block, size);
}

OverlayData::Objects OverlayData::clones() const
{
  Lock lock(*this);
  Objects result;
  result.reserve(_objects.size());
  for (const std::unique_ptr<OverlayObject>& object : _objects)
    result.push_back(object->clone());
  return result;
}

void OverlayData::addObject(std::unique_ptr<OverlayObject> object)
{
  // Null is dropped here because clones and paint dereference every entry without checking.
  if (!object)
    return;
  Lock lock(*this);
  _objects.push_back(std::move(object));
}

void OverlayData::addSegment(const ov::vector::fVector2& start, const ov::vector::fVector2& end, QRgb colour,
                             float width)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlaySegment(start, end, colour, width)));
}

void OverlayData::addRect(const ov::geom::iRect2D& rect, QRgb colour, float width)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlayRect(rect, colour, width)));
}

void OverlayData::addCross(const ov::vector::fVector2& centre, QRgb colour, float width)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlayCross(centre, colour, width)));
}

void OverlayData::addCross(const ov::vector::fVector2& centre, float size, QRgb colour, float width)
{
  // Takes the full extent while OverlayCross wants half: a size of 10 gives 5, the same as the
  // default cross.
  addObject(std::unique_ptr<OverlayObject>(new OverlayCross(centre, size * 0.5f, colour, width)));
}

void OverlayData::addCircle(const ov::vector::fVector2& centre, const ov::vector::fVector2& size, QRgb colour,
                            float width)
{
  // The size is the full width and height: (8,6) becomes radii (4,3), from which OverlayCircle
  // rebuilds a bounding size of (8,6).
  const ov::vector::fVector2 radii(size.x() / 2.0f, size.y() / 2.0f);
  addObject(std::unique_ptr<OverlayObject>(new OverlayCircle(centre, radii, colour, width)));
}

void OverlayData::addText(const std::string& text, const OverlayTextStyle& style, QRgb colour)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlayText(text, style, colour, 1.0f)));
}

void OverlayData::addPolygon(const std::vector<ov::vector::fVector2>& points, bool filled, bool closed,
                             QRgb colour, float width)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlayPolygon(points, filled, closed, colour, width)));
}

void OverlayData::addPolyline(const std::vector<ov::vector::fVector2>& points, bool connected, QRgb colour,
                              float width)
{
  addObject(std::unique_ptr<OverlayObject>(new OverlayPolyline(points, connected, colour, width)));
}

void OverlayData::addCoordinateFrame(const ov::projgeom::Euclidean3D<double>& pose,
                                     const ov::image::coords::ImageTransformChain& chain, double length,
                                     double width, const ov::string::String& labelX,
                                     const ov::string::String& labelY, const ov::string::String& labelZ,
                                     QRgb colourX, QRgb colourY, QRgb colourZ)
{
  // Projection happens inside this constructor, before the list is locked, and the frame does not
  // keep the chain.
  addObject(std::unique_ptr<OverlayObject>(new Overlay3DCoordinateFrame(
      pose, chain, length, width, labelX, labelY, labelZ, colourX, colourY, colourZ)));
}

void OverlayData::clear()
{
  Lock lock(*this);
  _objects.clear();
}

std::size_t OverlayData::size() const
{
  Lock lock(*this);
  return _objects.size();
}

// The list keeps ownership. The pointer stays valid while objects are added, since only the owning
// pointers move, but ends with clear, an assignment to this list or its destruction. An index past
// the end gives null.
const OverlayObject* OverlayData::objectAt(std::size_t index) const
{
  Lock lock(*this);
  return index < _objects.size() ? _objects[index].get() : nullptr;
}

void OverlayData::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain, float scale) const
{
  Lock lock(*this);
  for (const std::unique_ptr<OverlayObject>& object : _objects)
    object->paint(painter, chain, scale);
}

void OverlayData::paint(QImage& image, const ov::image::coords::ImageTransformChain& chain, float scale) const
{
  // Held across the call to the other paint, which locks again, so the lock must allow repeated
  // entry by the same thread. Holding it here also keeps the emptiness test true until the drawing
  // is done.
  Lock lock(*this);
  if (_objects.empty() || image.isNull())
    return;
  QPainter painter(&image);
  // Qt cannot start a painter on some image formats, indexed ones among them; the image is then
  // left as it was.
  if (!painter.isActive())
    return;
  paint(&painter, chain, scale);
}

// errorMessage is written only on failure, so the return value must be tested, not the text.
bool OverlayData::saveImage(const QString& fileName, const imageLib::SImage& image, QString& errorMessage) const
{
  if (image.pixelType() != imageLib::SImage::U8) {
    errorMessage = QStringLiteral("Only type U8 images supported");
    return false;
  }
  QImage grey(image.cols(), image.rows(), QImage::Format_Indexed8);
  // Pixel values serve as palette indices, so entry i must be grey level i: 128 shows as
  // (128,128,128).
  QVector<QRgb> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[i] = qRgb(i, i, i);
  grey.setColorTable(palette);
  image.convertToQImage(grey, false);
  // Painted in colour on a copy of its own: QImage painting works on any thread, unlike a
  // pixmap's.
  QImage picture = grey.convertToFormat(QImage::Format_RGB32);
  // The chain is filled from the image being saved, so the overlay is placed by that image's own
  // transforms.
  ov::image::coords::ImageTransformChain chain;
  imageLib::convertToImageTransformChain(image, chain);
  paint(picture, chain, 1.0f);
  // Naming the format makes the output PNG whatever suffix fileName has; -1 selects Qt's default
  // compression.
  if (!picture.save(fileName, "PNG", -1)) {
    errorMessage = QStringLiteral("Cannot write to file ") + fileName;
    return false;
  }
  return true;
}

} // namespace videoLib
