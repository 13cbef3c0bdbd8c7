#pragma once
// videoLib::OverlayVisitor: one operation per overlay shape class, called by
// the shape's accept with the shape itself. The four operations that no shape
// of this library calls are kept free for shapes of other kinds and do
// nothing unless overridden. Nothing in the library implements a visitor.

namespace videoLib {

class OverlayObject;
class OverlayCircle;
class OverlayCross;
class OverlayPolygon;
class OverlayPolyline;
class OverlayRect;
class OverlaySegment;
class OverlayText;

class OverlayVisitor
{
public:
  virtual ~OverlayVisitor() = default;

  virtual void visitOther1(OverlayObject*) {}
  virtual void visitOther2(OverlayObject*) {}
  virtual void visitOther3(OverlayObject*) {}
  virtual void visit(OverlayPolyline* polyline) = 0;
  virtual void visit(OverlayCross* cross) = 0;
  virtual void visitOther4(OverlayObject*) {}
  virtual void visit(OverlayText* text) = 0;
  virtual void visit(OverlayCircle* circle) = 0;
  virtual void visit(OverlaySegment* segment) = 0;
  virtual void visit(OverlayRect* rect) = 0;
  virtual void visit(OverlayPolygon* polygon) = 0;
};

} // namespace videoLib
