/*
 * Builds the arrows of a 3D frame as ordinary 2D overlay shapes and replays them when painted. For
 * each axis the constructor lets addAxisOverlays append projected segments and an optional text to
 * a list of DrawItems, sortOverlayByDrawOrder arranges that list, and the shapes alone are kept.
 * Painting then just walks the kept shapes without projecting the pose again, so a changed pose
 * needs newly built shapes. Copies go through clonesOf, so two frames share no shape.
 */
#include "posekit/videopipe/Overlay3DCoordinateFrame.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

namespace videoLib {

// Lives only during construction: the key settles the order and is dropped when the shapes move to
// _items.
struct Overlay3DCoordinateFrame::DrawItem
{
  std::shared_ptr<OverlayObject> shape;
  // A frame-coordinate point of the item; its depth in the camera frame orders the items.
  ov::vector::dVector3 key;
};

namespace {

ov::vector::fVector2 single(const ov::vector::dVector2& p)
{
  return ov::vector::fVector2(static_cast<float>(p.x()), static_cast<float>(p.y()));
}

} // namespace

Overlay3DCoordinateFrame::Overlay3DCoordinateFrame(const ov::projgeom::Euclidean3D<double>& pose,
                                                   const ov::image::coords::ImageTransformChain& itc,
                                                   double length, double width,
                                                   const ov::string::String& labelX,
                                                   const ov::string::String& labelY,
                                                   const ov::string::String& labelZ, QRgb colourX, QRgb colourY,
                                                   QRgb colourZ)
    : OverlayObject(colourX, static_cast<float>(width))
{
  DEBUG_PRECONDITION(itc.hasLensParameters());
  const ov::vector::dVector3 x(1.0, 0.0, 0.0);
  const ov::vector::dVector3 y(0.0, 1.0, 0.0);
  const ov::vector::dVector3 z(0.0, 0.0, 1.0);
  std::vector<DrawItem> items;
  // Three axes with four segments and at most one label each make 15 items, or 12 when all labels
  // are empty.
  items.reserve(15);
  // The second direction spans the plane of the arrow head. It must not be parallel to the axis,
  // or both head points would fall on the axis line and the triangle would vanish.
  addAxisOverlays(items, x, y, pose, itc, length, width, labelX, colourX);
  addAxisOverlays(items, y, x, pose, itc, length, width, labelY, colourY);
  addAxisOverlays(items, z, x, pose, itc, length, width, labelZ, colourZ);
  sortOverlayByDrawOrder(itc, items);
  _items.reserve(items.size());
  for (DrawItem& item : items)
    _items.push_back(std::move(item.shape));
}

// Copying the vector alone would share the shapes through their shared_ptrs, so the items are
// cloned.
Overlay3DCoordinateFrame::Overlay3DCoordinateFrame(const Overlay3DCoordinateFrame& other)
    : OverlayObject(other), _items(clonesOf(other._items))
{
}

Overlay3DCoordinateFrame::~Overlay3DCoordinateFrame() = default;

void Overlay3DCoordinateFrame::addAxisOverlays(std::vector<DrawItem>& items, const ov::vector::dVector3& u,
                                               const ov::vector::dVector3& v,
                                               const ov::projgeom::Euclidean3D<double>& pose,
                                               const ov::image::coords::ImageTransformChain& itc, double length,
                                               double width, const ov::string::String& label, QRgb colour)
{
  DEBUG_PRECONDITION(itc.hasLensParameters());
  // With u = (1,0,0), v = (0,1,0) and length 10, the tip e is (10,0,0) and d is 1, so the head
  // points are (9,1,0) and (9,-1,0) and the label sits at (12.5,0,0), all in frame coordinates.
  // The pose takes them to the world before projection.
  const ov::vector::dVector3 e = u * length;
  const double d = 0.1 * length;
  const ov::vector::fVector2 o = single(itc.l_from_w(pose.translation()));
  const ov::vector::fVector2 t = single(itc.l_from_w(pose.transformPoint(e)));
  const ov::vector::fVector2 h1 = single(itc.l_from_w(pose.transformPoint(e - u * d + v * d)));
  const ov::vector::fVector2 h2 = single(itc.l_from_w(pose.transformPoint(e - u * d - v * d)));
  const float w = static_cast<float>(width);
  // All four segments carry the tip e as their key, so they tie when sorted; the label has its own
  // key beyond the tip.
  for (const auto& [from, to] : {std::pair{o, t}, std::pair{t, h1}, std::pair{t, h2}, std::pair{h1, h2}})
    items.push_back({std::shared_ptr<OverlayObject>(new OverlaySegment(from, to, colour, w)), e});
  if (label.length() == 0)
    return;
  const ov::vector::dVector3 L = e * 1.25;
  OverlayTextStyle style;
  style.position = single(itc.l_from_w(pose.transformPoint(L)));
  items.push_back({std::shared_ptr<OverlayObject>(new OverlayText(label.toStdString(), style, colour, w)), L});
}

void Overlay3DCoordinateFrame::sortOverlayByDrawOrder(const ov::image::coords::ImageTransformChain& itc,
                                                      std::vector<DrawItem>& items)
{
  DEBUG_PRECONDITION(itc.hasLensParameters());
  // The keys are converted in place, so this must run just once per list; a second run would
  // transform points that are already in camera coordinates.
  for (DrawItem& item : items)
    item.key = itc.c_from_w(item.key);
  // A key with z = 5 goes before one with z = 3, so the latter is painted over it. The strict
  // comparison is what std::sort requires for equal keys.
  std::sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.key.z() > b.key.z(); });
}

std::vector<std::shared_ptr<OverlayObject>>
Overlay3DCoordinateFrame::clonesOf(const std::vector<std::shared_ptr<OverlayObject>>& items)
{
  std::vector<std::shared_ptr<OverlayObject>> clones;
  clones.reserve(items.size());
  for (const std::shared_ptr<OverlayObject>& item : items)
    clones.push_back(item->clone());
  return clones;
}

std::unique_ptr<OverlayObject> Overlay3DCoordinateFrame::clone() const
{
  // The copy constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<OverlayObject>(new Overlay3DCoordinateFrame(*this));
}

void Overlay3DCoordinateFrame::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                                     float scale) const
{
  for (const std::shared_ptr<OverlayObject>& item : _items)
    item->paint(painter, chain, scale);
}

void Overlay3DCoordinateFrame::print() const {}

void Overlay3DCoordinateFrame::accept(OverlayVisitor*) {}

void Overlay3DCoordinateFrame::copyData(const OverlayObject& other)
{
  DEBUG_PRECONDITION(typeid(other) == typeid(*this));
  // The cast selects the overload for this class; without it the call would recurse into this
  // function forever. It checks nothing itself, hence the typeid condition before it.
  copyData(static_cast<const Overlay3DCoordinateFrame&>(other));
}

void Overlay3DCoordinateFrame::copyData(const Overlay3DCoordinateFrame& other)
{
  // The clones are complete before the old items are released, so copying a frame onto itself
  // works and a throwing clone leaves the items as they were. Colour and width are not touched
  // here.
  _items = clonesOf(other._items);
}

} // namespace videoLib
