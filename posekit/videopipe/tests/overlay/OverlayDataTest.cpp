// The overlay list: what each add operation appends, drawing order, painting onto images,
// deep copies and the lock under concurrent use.

#include "posekit/foundation/String.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videopipe/Overlay3DCoordinateFrame.h"
#include "posekit/videopipe/OverlayCircle.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayPolyline.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"

#include "OverlayPicture.h"

#include <atomic>
#include <functional>
#include <thread>
#include <typeinfo>
#include <vector>

namespace overlay_data_test {

using namespace overlay_testing;
using ov::vector::fVector2;
using videoLib::OverlayData;

// Fills overlay lists through their add operations and judges them in two ways: by casting an
// object to its expected class and reading its fields, or by painting the list on a black image
// and looking at the pixels. Copies are held to both, with separate objects of the same classes in
// the same order and an equal picture. The last test shares lists between five threads, where
// atomic counters make the adding thread wait for the painting and the copying one, so that their
// work overlaps.
template <class Shape>
const Shape* last(const OverlayData& list)
{
  // The list must not be empty, as size() - 1 would wrap around. An object of another class gives
  // null, which the callers assert against before reading fields.
  return dynamic_cast<const Shape*>(list.objectAt(list.size() - 1));
}

TEST(OverlayDataTest, EachAddOperationAppendsItsShape)
{
  // Needed by the coordinate frame alone, which cannot be built without lens parameters.
  ov::image::coords::ImageTransformChain lens_chain(ov::image::coords::LensParameters(500, 500, 100, 100, 0, 0, 200, 200));
  const ov::projgeom::Euclidean3D<double> pose({1, 0, 0, 0}, {0, 0, 1});
  struct Case
  {
    const char* what;
    std::function<void(OverlayData&)> add;
    // Runs right after its own add, because it looks at the last object of the list.
    std::function<void(const OverlayData&)> check;
  };
  const Case cases[] = {
      {"segment", [](OverlayData& l) { l.addSegment({1, 2}, {3, 4}, kRed, 2); },
       [](const OverlayData& l) {
         const auto* s = last<videoLib::OverlaySegment>(l);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->segment().p0(), fVector2(1, 2));
         EXPECT_EQ(s->segment().p1(), fVector2(3, 4));
         EXPECT_EQ(s->colour().rgba(), kRed);
         EXPECT_EQ(s->width(), 2.0f);
       }},
      {"rect", [](OverlayData& l) { l.addRect(ov::geom::iRect2D(5, 6, 7, 8), kGreen, 1); },
       [](const OverlayData& l) {
         const auto* r = last<videoLib::OverlayRect>(l);
         ASSERT_NE(r, nullptr);
         // The integer rectangle is given as x, y, width and height and is kept in float.
         EXPECT_EQ(r->rectangle().position, fVector2(5, 6));
         EXPECT_EQ(r->rectangle().size, fVector2(7, 8));
       }},
      {"cross", [](OverlayData& l) { l.addCross({10, 20}, kBlue, 1); },
       [](const OverlayData& l) {
         const auto* c = last<videoLib::OverlayCross>(l);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->centre(), fVector2(10, 20));
         // Without a size the cross gets half of the default 10.
         EXPECT_EQ(c->halfSize(), 5.0f);
       }},
      {"cross of a size", [](OverlayData& l) { l.addCross({10, 20}, 10.0f, kBlue, 1); },
       [](const OverlayData& l) {
         const auto* c = last<videoLib::OverlayCross>(l);
         ASSERT_NE(c, nullptr);
         // The argument is the full size, of which the shape keeps half.
         EXPECT_EQ(c->halfSize(), 5.0f);
       }},
      {"circle", [](OverlayData& l) { l.addCircle({50, 40}, {20, 10}, kYellow, 1); },
       [](const OverlayData& l) {
         const auto* c = last<videoLib::OverlayCircle>(l);
         ASSERT_NE(c, nullptr);
         // Radii (10, 5).
         EXPECT_EQ(c->boundingRectangle().position, fVector2(40, 35));
         // The second argument of addCircle() is the full width and height: the box starts at (50
         // - 10, 40 - 5) = (40, 35) and measures 20 by 10.
         EXPECT_EQ(c->boundingRectangle().size, fVector2(20, 10));
       }},
      {"text",
       [](OverlayData& l) {
         videoLib::OverlayTextStyle style;
         style.position = {3, 4};
         style.fontSize = 2;
         l.addText("hello", style, kGreen);
       },
       [](const OverlayData& l) {
         const auto* t = last<videoLib::OverlayText>(l);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->text(), "hello");
         EXPECT_EQ(t->style().fontSize, 2);
         // addText() takes no width; the shape gets 1.
         EXPECT_EQ(t->width(), 1.0f);
       }},
      {"polygon", [](OverlayData& l) { l.addPolygon({{1, 1}, {5, 1}, {3, 4}}, true, false, kRed, 2); },
       [](const OverlayData& l) {
         const auto* p = last<videoLib::OverlayPolygon>(l);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->points().size(), 3u);
         // The two flags are given opposite values, so swapping them on the way would show.
         EXPECT_TRUE(p->filled());
         EXPECT_FALSE(p->closed());
       }},
      {"polyline", [](OverlayData& l) { l.addPolyline({{1, 1}, {5, 1}}, true, kRed, 2); },
       [](const OverlayData& l) {
         const auto* p = last<videoLib::OverlayPolyline>(l);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->points().size(), 2u);
         EXPECT_TRUE(p->connected());
       }},
      {"coordinate frame",
       [&](OverlayData& l) { l.addCoordinateFrame(pose, lens_chain, 0.1, 2, "", "y", "", kRed, kGreen, kBlue); },
       [](const OverlayData& l) {
         const auto* f = last<videoLib::Overlay3DCoordinateFrame>(l);
         ASSERT_NE(f, nullptr);
         // Twelve segments and one text, as only the y label is not empty.
         EXPECT_EQ(f->items().size(), 13u);
         EXPECT_EQ(f->colour().rgba(), kRed);
       }},
  };
  // One list serves all cases, so each add must append to what is there and not replace it.
  OverlayData list;
  for (const Case& c : cases) {
    const std::size_t before = list.size();
    c.add(list);
    EXPECT_EQ(list.size(), before + 1) << c.what;
    // Names the case in failures reported from inside check(). An ASSERT in there leaves only the
    // lambda, and the loop goes on with the next case.
    SCOPED_TRACE(c.what);
    c.check(list);
  }
}

TEST(OverlayDataTest, AddCrossWithoutASizeEqualsSizeTen)
{
  OverlayData plain, sized;
  plain.addCross({50, 50}, kRed, 1);
  sized.addCross({50, 50}, 10.0f, kRed, 1);
  const QImage image = paintList(plain, scalingChain(2), 1.0f, "_plain");
  // The chain moves the centre from (50, 50) to (100, 100) but does not scale the arms; scaled
  // arms would reach from 90 to 110.
  EXPECT_EQ(litBox(image), QRect(QPoint(95, 95), QPoint(105, 105))) << "arms of 5 display pixels";
  EXPECT_EQ(paintList(sized, scalingChain(2), 1.0f, "_sized"), image);
}

TEST(OverlayDataTest, ObjectsAreDrawnInInsertionOrder)
{
  const std::vector<fVector2> square = {{20, 20}, {80, 20}, {80, 80}, {20, 80}};
  OverlayData segment_first;
  segment_first.addSegment({10, 50}, {90, 50}, kGreen, 1);
  segment_first.addPolygon(square, true, true, kRed, 1);
  // Pixel (50, 50) lies both inside the square and on the segment, so it shows whichever was drawn
  // last.
  EXPECT_EQ(paintList(segment_first, scalingChain(1), 1.0f, "_segment_first").pixel(50, 50), kRed) << "covered";

  OverlayData polygon_first;
  polygon_first.addPolygon(square, true, true, kRed, 1);
  polygon_first.addSegment({10, 50}, {90, 50}, kGreen, 1);
  EXPECT_EQ(paintList(polygon_first, scalingChain(1), 1.0f, "_polygon_first").pixel(50, 50), kGreen);
}

TEST(OverlayDataTest, AnEmptyListPaintsNothingAndMakesNoPainter)
{
  OverlayData list;
  QImage image = blackImage();
  // Qt gives an image a new key when its contents are altered, so this notices even a painter that
  // draws nothing visible.
  const qint64 key = image.cacheKey();
  list.paint(image, scalingChain(1), 1.0f);
  EXPECT_EQ(image.cacheKey(), key) << "untouched, not even detached by a painter";
  EXPECT_EQ(litCount(image), 0);

  // A null image cannot be painted on: nothing happens, and nothing throws.
  QImage null_image;
  list.addSegment({1, 1}, {5, 5}, kRed, 1);
  // The list now holds a segment, so it is the null image alone that keeps this call from
  // painting.
  list.paint(null_image, scalingChain(1), 1.0f);
  list.paint(image, scalingChain(1), 1.0f);
  // The counterpart to the check above: real painting does change the key.
  EXPECT_NE(image.cacheKey(), key);
  EXPECT_GT(litCount(image), 0);
}

TEST(OverlayDataTest, CopiesAndAssignmentsAreDeepAndInOrder)
{
  OverlayData list;
  // Three different classes, so the typeid comparison below also reveals a changed order.
  list.addSegment({10, 10}, {100, 10}, kGreen, 1);
  list.addCircle({60, 60}, {40, 30}, kBlue, 2);
  list.addPolygon({{20, 100}, {90, 120}, {40, 180}}, true, true, kRed, 1);
  const QImage original = paintList(list, scalingChain(1), 1.0f, "_original");

  const auto same_objects_apart = [&](const OverlayData& copy) {
    ASSERT_EQ(copy.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Equal addresses would mean that both lists refer to one object.
      EXPECT_NE(copy.objectAt(i), list.objectAt(i)) << i;
      EXPECT_EQ(typeid(*copy.objectAt(i)), typeid(*list.objectAt(i))) << i;
    }
  };
  const OverlayData copy(list);
  same_objects_apart(copy);
  EXPECT_EQ(paintList(copy, scalingChain(1), 1.0f, "_copy"), original);

  OverlayData assigned;
  // Must be gone after the assignment; if it were kept, the size would be 4 instead of 3.
  assigned.addCross({5, 5}, kYellow, 1);
  assigned = list;
  same_objects_apart(assigned);
  EXPECT_EQ(paintList(assigned, scalingChain(1), 1.0f, "_assigned"), original);

  const videoLib::OverlayObject* first = list.objectAt(0);
  // Assigning through a reference avoids the compiler warning that a plain list = list can raise.
  OverlayData& self = list;
  list = self;
  EXPECT_EQ(list.objectAt(0), first) << "self-assignment changes nothing";
  EXPECT_EQ(list.size(), 3u);
}

// One thread adds, one paints, one copies and assigns, and two lists are assigned to each
// other from two threads: run under ThreadSanitizer, every access is under a lock, and the
// crossed assignments cannot deadlock.
TEST(OverlayDataTest, AddPaintAndCopyFromSeveralThreads)
{
  constexpr int kShapes = 300;
  OverlayData list;
  OverlayData other;
  other.addCross({10, 10}, kRed, 1);
  // Set by the adder after its last shape; it ends the loops of the other four threads.
  std::atomic<bool> done{false};
  std::atomic<int> paints{0};
  std::atomic<int> copies{0};

  std::thread adder([&] {
    for (int i = 0; i < kShapes; ++i) {
      // Every 60 shapes, wait for a paint and a copy of the list as it is now.
      if (i % 60 == 0) {
        const int p = paints;
        const int c = copies;
        // Goes on once both counters have moved. This happens at i = 0, 60, 120, 180 and 240, so
        // the adder cannot finish before the others have run. The painter and the copier must keep
        // looping until done is set, or this wait would never end.
        while (paints == p || copies == c)
          std::this_thread::yield();
      }
      const float v = static_cast<float>(i % 180);
      if (i % 2 == 0)
        list.addSegment({v, 0}, {v, 50}, kGreen, 1);
      else
        list.addPolygon({{v, 60}, {v + 10, 60}, {v, 70}}, true, true, kRed, 1);
    }
    done = true;
  });
  std::thread painter([&] {
    // Local to this thread, so the list is the only thing it shares while painting.
    QImage image = blackImage(100, 100);
    while (!done) {
      list.paint(image, scalingChain(0.5), 1.0f);
      ++paints;
    }
  });
  std::thread copier([&] {
    while (!done) {
      // Reads the shared list by construction and then by assignment, and writes to another list,
      // so the three ways of copying all run against the adder.
      OverlayData copy(list);
      copy = list;
      other = copy;
      ++copies;
    }
  });
  OverlayData a;
  OverlayData b;
  a.addSegment({1, 1}, {2, 2}, kRed, 1);
  b.addCross({3, 3}, kGreen, 1);
  // The lists start with different sizes, one object against two, so the first assignment between
  // them changes a size.
  b.addCross({4, 4}, kGreen, 1);
  std::thread a_from_b([&] {
    while (!done)
      a = b;
  });
  std::thread b_from_a([&] {
    while (!done)
      b = a;
  });
  // All threads use locals of this test by reference and must have ended before those go away.
  // Destroying a thread that is still joinable would end the program.
  adder.join();
  painter.join();
  copier.join();
  a_from_b.join();
  b_from_a.join();
  // Only the adder changes this list, so the count is exact.
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kShapes));
}

} // namespace overlay_data_test
