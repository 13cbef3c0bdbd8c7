// The shapes' own operations, the same for every class: assign, copyData, clone, accept and
// print. Judged by pictures: a shape after the operation paints what a shape built with
// the expected data paints.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/OverlayCircle.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayPolyline.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"
#include "posekit/videopipe/OverlayVisitor.h"

#include "OverlayPicture.h"

#include <memory>
#include <string>
#include <typeinfo>

namespace overlay_object_test {

using namespace overlay_testing;
using ov::vector::fVector2;
using videoLib::OverlayObject;

// Runs the same operations over seven shape classes by looping over their kinds. make() builds a
// shape with one of two geometries and a given colour and width; after an operation, a second
// shape is built with the data expected, and picture() paints both for comparison. This way a test
// needs to know little about the members of each class. Two operations leave no picture: accept()
// is observed through RecordingVisitor and print() through captured log lines.
enum class Kind { Segment, Rect, Cross, Circle, Text, Polygon, Polyline };

const char* name(Kind kind)
{
  switch (kind) {
  case Kind::Segment: return "segment";
  case Kind::Rect: return "rect";
  case Kind::Cross: return "cross";
  case Kind::Circle: return "circle";
  case Kind::Text: return "text";
  case Kind::Polygon: return "polygon";
  case Kind::Polyline: return "polyline";
  }
  // Reached only by a value outside the enum. With no default case above, compilers can warn when
  // an enumerator is left out.
  return "";
}

// A shape of kind with one of two geometries.
std::unique_ptr<OverlayObject> make(Kind kind, int geometry, QRgb colour, float width)
{
  // Every value other than 0 selects the second geometry.
  const bool first = geometry == 0;
  switch (kind) {
  case Kind::Segment:
    return first ? std::make_unique<videoLib::OverlaySegment>(fVector2(20, 20), fVector2(100, 40), colour, width)
                 : std::make_unique<videoLib::OverlaySegment>(fVector2(30, 150), fVector2(150, 120), colour, width);
  case Kind::Rect:
    return std::make_unique<videoLib::OverlayRect>(first ? ov::geom::iRect2D(20, 20, 50, 30)
                                                         : ov::geom::iRect2D(100, 100, 60, 40),
                                                   colour, width);
  case Kind::Cross:
    return std::make_unique<videoLib::OverlayCross>(first ? fVector2(40, 40) : fVector2(140, 150),
                                                    first ? 10.0f : 20.0f, colour, width);
  case Kind::Circle:
    return std::make_unique<videoLib::OverlayCircle>(first ? fVector2(50, 50) : fVector2(140, 140),
                                                     first ? fVector2(20, 10) : fVector2(10, 30), colour, width);
  case Kind::Text: {
    // The two texts differ in wording, position, background and font size.
    videoLib::OverlayTextStyle style;
    style.position = first ? fVector2(20, 20) : fVector2(100, 120);
    style.background = first;
    style.fontSize = first ? 0 : 1;
    return std::make_unique<videoLib::OverlayText>(first ? "abc" : "XYZ", style, colour, width);
  }
  case Kind::Polygon:
    // A filled triangle against a square that is closed but not filled, so the flag differs as
    // well as the points.
    return first ? std::make_unique<videoLib::OverlayPolygon>(
                       std::vector<fVector2>{{20, 20}, {80, 30}, {40, 90}}, true, true, colour, width)
                 : std::make_unique<videoLib::OverlayPolygon>(
                       std::vector<fVector2>{{100, 100}, {180, 100}, {180, 180}, {100, 180}}, false, true, colour, width);
  case Kind::Polyline:
    // The first has three connected points, the second two that are not connected.
    return std::make_unique<videoLib::OverlayPolyline>(
        first ? std::vector<fVector2>{{10, 10}, {90, 60}, {20, 120}} : std::vector<fVector2>{{150, 20}, {170, 40}},
        first, colour, width);
  }
  return nullptr;
}

// The loops below test what is listed here. A new kind also needs its case in name() and make(),
// and a row in the print test, which keeps its own table.
constexpr Kind kKinds[] = {Kind::Segment, Kind::Rect,    Kind::Cross,   Kind::Circle,
                           Kind::Text,    Kind::Polygon, Kind::Polyline};

QImage picture(const OverlayObject& shape, const std::string& suffix)
{
  // With a scale of 1 the shapes' coordinates are pixels of the 200 by 200 image. The suffix keeps
  // the files of one test apart.
  return paintObject(shape, scalingChain(1), 1.0f, suffix);
}

TEST(OverlayObjectTest, AssignCopiesColourAndWidthOnly)
{
  for (Kind kind : kKinds) {
    // Differs from the shape in geometry, colour and width, so whatever assign() takes over can be
    // seen.
    const auto other = make(kind, 1, kGreen, 3.0f);
    auto shape = make(kind, 0, kRed, 1.0f);
    shape->assign(*other);
    EXPECT_EQ(shape->colour().rgba(), kGreen) << name(kind);
    EXPECT_EQ(shape->width(), 3.0f) << name(kind);
    // Geometry 0 with the other's colour and width: had the geometry been copied too, the pictures
    // would differ.
    EXPECT_EQ(picture(*shape, std::string("_") + name(kind)),
              picture(*make(kind, 0, kGreen, 3.0f), std::string("_") + name(kind) + "_expected"))
        << name(kind);
    // Assigning a shape to itself must leave its colour as it is.
    shape->assign(*shape);
    EXPECT_EQ(shape->colour().rgba(), kGreen) << name(kind) << ": itself";
  }
}

TEST(OverlayObjectTest, CopyDataCopiesTheGeometryTheTextAlsoColourAndWidth)
{
  for (Kind kind : kKinds) {
    const auto other = make(kind, 1, kGreen, 3.0f);
    auto shape = make(kind, 0, kRed, 1.0f);
    shape->copyData(*other);
    const bool text = kind == Kind::Text;
    // A text takes everything from the other and ends up green with width 3; the other kinds take
    // geometry 1 but stay red with width 1.
    const auto expected = make(kind, 1, text ? kGreen : kRed, text ? 3.0f : 1.0f);
    EXPECT_EQ(shape->colour().rgba(), text ? kGreen : kRed) << name(kind);
    EXPECT_EQ(picture(*shape, std::string("_") + name(kind)),
              picture(*expected, std::string("_") + name(kind) + "_expected"))
        << name(kind);
    shape->copyData(*shape);
    // Copying from itself must not lose the points or the text. The expected picture goes to one
    // file name for all kinds, each overwriting the last.
    EXPECT_EQ(picture(*shape, std::string("_") + name(kind) + "_self"), picture(*expected, "_unused")) << name(kind);
  }
}

TEST(OverlayObjectTest, CopyDataRefusesAnotherClass)
{
  for (Kind kind : kKinds) {
    auto shape = make(kind, 0, kRed, 1.0f);
    // A segment is offered a rectangle and every other kind a segment, so the classes always
    // differ.
    const auto other = make(kind == Kind::Segment ? Kind::Rect : Kind::Segment, 1, kGreen, 3.0f);
    try {
      shape->copyData(*other);
      ADD_FAILURE() << name(kind);
    } catch (const Debug::FatalProgramError& error) {
      // The condition compares the exact classes, so being derived from OverlayObject is not
      // enough.
      EXPECT_EQ(error.message(), "Precondition failure: typeid(other) == typeid(*this)") << name(kind);
    }
  }
}

TEST(OverlayObjectTest, AClonePaintsTheSamePicture)
{
  for (Kind kind : kKinds) {
    // An alpha of 0x80 shows whether the clone keeps the transparency as well as the colour.
    const auto shape = make(kind, 0, 0x80FF8000, 2.0f);
    const auto clone = shape->clone();
    ASSERT_NE(clone.get(), shape.get());
    EXPECT_EQ(typeid(*clone), typeid(*shape)) << name(kind);
    EXPECT_EQ(clone->colour(), shape->colour());
    EXPECT_EQ(clone->width(), shape->width());
    const QImage painted = picture(*shape, std::string("_") + name(kind));
    // Without this, two black pictures would count as equal.
    EXPECT_GT(litCount(painted), 0) << name(kind);
    EXPECT_EQ(picture(*clone, std::string("_") + name(kind) + "_clone"), painted) << name(kind);
  }
}

// Notes which overload was called and with which shape. The overload follows from the static type
// of the pointer passed, so each class has to call visit() from its own accept() to arrive at the
// right one.
class RecordingVisitor : public videoLib::OverlayVisitor
{
public:
  void visit(videoLib::OverlayPolyline* shape) override { record(Kind::Polyline, shape); }
  void visit(videoLib::OverlayCross* shape) override { record(Kind::Cross, shape); }
  void visit(videoLib::OverlayText* shape) override { record(Kind::Text, shape); }
  void visit(videoLib::OverlayCircle* shape) override { record(Kind::Circle, shape); }
  void visit(videoLib::OverlaySegment* shape) override { record(Kind::Segment, shape); }
  void visit(videoLib::OverlayRect* shape) override { record(Kind::Rect, shape); }
  void visit(videoLib::OverlayPolygon* shape) override { record(Kind::Polygon, shape); }

  int calls = 0;
  // Starts as a real kind, so for a segment it proves nothing alone; the call count shows that a
  // visit took place.
  Kind kind = Kind::Segment;
  // Used only to compare addresses; the visitor does not own the shape.
  const OverlayObject* with = nullptr;

private:
  void record(Kind k, const OverlayObject* shape)
  {
    ++calls;
    kind = k;
    with = shape;
  }
};

TEST(OverlayObjectTest, AcceptCallsTheVisitorsOperationForItsOwnClass)
{
  for (Kind kind : kKinds) {
    auto shape = make(kind, 0, kRed, 1.0f);
    RecordingVisitor visitor;
    shape->accept(&visitor);
    EXPECT_EQ(visitor.calls, 1) << name(kind);
    EXPECT_EQ(visitor.kind, kind) << name(kind);
    EXPECT_EQ(visitor.with, shape.get()) << name(kind);
    // A null visitor must be tolerated; the test asks no more than that the call returns.
    shape->accept(nullptr);
  }
}

TEST(OverlayObjectTest, PrintWarnsWhereItIsNotImplemented)
{
  struct Case
  {
    Kind kind;
    const char* function; // null: nothing logged
  };
  // Four classes log a warning naming their own print(), and the other three log nothing.
  for (const Case& c : {Case{Kind::Segment, "videoLib::OverlaySegment::print"},
                        Case{Kind::Rect, "videoLib::OverlayRect::print"},
                        Case{Kind::Polygon, "videoLib::OverlayPolygon::print"},
                        Case{Kind::Polyline, "videoLib::OverlayPolyline::print"}, Case{Kind::Cross, nullptr},
                        Case{Kind::Circle, nullptr}, Case{Kind::Text, nullptr}}) {
    // A new capture for each case, made before print() is called, so lines from an earlier kind
    // are not counted.
    testing_support::LogCapture log;
    make(c.kind, 0, kRed, 1.0f)->print();
    if (c.function == nullptr) {
      EXPECT_TRUE(log.lines().empty()) << name(c.kind);
      continue;
    }
    // Stops here unless there is exactly one line, because the next check reads the first.
    ASSERT_EQ(log.lines().size(), 1u) << name(c.kind);
    // Searches within the line, so text before or after the message does not matter.
    EXPECT_NE(log.lines()[0].find(std::string(c.function) + " : WARNING: Method not implemented"), std::string::npos)
        << log.lines()[0];
  }
}

} // namespace overlay_object_test
