/*
 * Checks integer rectangles given as x, y, columns and rows, together with the half-to-even
 * rounding that their centred construction follows. A rectangle covers the pixels x to x + cols -
 * 1, and likewise for rows; a zero or negative size makes it empty. Operations such as intersect,
 * unite and moveInside change the rectangle they are called on and report success by their return
 * value, so the tables work on copies and check both.
 */
#include "posekit/numerics/IRect2D.h"

#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace i_rect2_d_test {

using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::fVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::preconditionText;

std::string text(const iRect2D& r)
{
  std::ostringstream os;
  os << r;
  return os.str();
}

TEST(RoundHalfEven, Table)
{
  // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4; 2.4999 and 2.5001 lie on either
  // side of a tie and round to the nearest. The row for -0.5 accepts either sign of zero, as 0.0
  // == -0.0.
  const struct
  {
    double in, out;
  } cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {3.5, 4},   {-0.5, 0}, {-2.5, -2},
               {-3.5, -4}, {2.4999, 2}, {2.5001, 3}, {-1.2, -1}, {7, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(ov::math::roundHalfEven(c.in), c.out) << c.in;
  // NaN compares unequal to itself, so it needs isnan instead of a table row.
  EXPECT_TRUE(std::isnan(ov::math::roundHalfEven(std::nan(""))));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ov::math::roundHalfEven(inf), inf);
  EXPECT_EQ(ov::math::roundHalfEven(-inf), -inf);
}

TEST(IRect2D, Construction)
{
  EXPECT_EQ(iRect2D(iVector2(1, 2), iVector2(3, 4)), iRect2D(1, 2, 3, 4));
  EXPECT_EQ(iRect2D(1, 2, 3, 4).size(), iVector2(3, 4));
  // The corner is centre - (size - 1) / 2, rounded half to even. Centre 10 with size 3 gives 10 -
  // 1 = 9; with size 4 it gives 10 - 1.5 = 8.5, hence 8. Moving an even-sized rectangle's centre
  // from 10 to 11 therefore moves its corner by two, from 8 to 10.
  const struct
  {
    dVector2 centre;
    iVector2 size;
    iRect2D expected;
  } centred[] = {
      {dVector2(10, 10), iVector2(3, 3), iRect2D(9, 9, 3, 3)},
      {dVector2(10, 10), iVector2(4, 4), iRect2D(8, 8, 4, 4)},   // 8.5 -> 8
      {dVector2(11, 11), iVector2(4, 4), iRect2D(10, 10, 4, 4)}, // 9.5 -> 10
      {dVector2(10.5, 10.5), iVector2(4, 4), iRect2D(9, 9, 4, 4)},
      {dVector2(4.5, 4.5), iVector2(4, 4), iRect2D(3, 3, 4, 4)},
      {dVector2(5, 5), iVector2(4, 4), iRect2D(4, 4, 4, 4)},   // 3.5 -> 4
      {dVector2(-1, 0), iVector2(2, 1), iRect2D(-2, 0, 2, 1)}, // -1.5 -> -2
  };
  for (const auto& c : centred)
    EXPECT_EQ(iRect2D(c.centre, c.size), c.expected) << text(c.expected);
}

TEST(IRect2D, Queries)
{
  const iRect2D r(0, 0, 10, 10);
  // Ten columns from 0 end at 9, so 10 is already outside.
  EXPECT_TRUE(r.contains(iVector2(9, 9)));
  EXPECT_FALSE(r.contains(iVector2(10, 9)));
  EXPECT_FALSE(r.contains(iVector2(9, 10)));
  EXPECT_TRUE(r.contains(iVector2(0, 0)));
  EXPECT_FALSE(r.contains(iVector2(-1, 0)));
  EXPECT_TRUE(r.isInside(r));
  EXPECT_TRUE(iRect2D(2, 2, 3, 3).isInside(r));
  EXPECT_TRUE(r.contains(iRect2D(2, 2, 3, 3)));
  // Three pixels from 8 reach 10, one past the last pixel of r.
  EXPECT_FALSE(iRect2D(8, 8, 3, 3).isInside(r));

  EXPECT_FALSE(r.intersects(iRect2D(10, 0, 5, 5))); // touching edges share no pixel
  EXPECT_TRUE(r.intersects(iRect2D(9, 9, 5, 5)));
  EXPECT_TRUE(iRect2D(9, 9, 5, 5).intersects(r));
  // Columns -3 to 0 share just column 0 with r.
  EXPECT_TRUE(r.intersects(iRect2D(-3, 2, 4, 1)));

  const iRect2D empty(0, 0, 0, 5);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(iRect2D(0, 0, 5, -1).isEmpty());
  EXPECT_FALSE(empty.isInside(r));
  EXPECT_FALSE(r.contains(empty));
  EXPECT_FALSE(empty.contains(iVector2(0, 0)));
  EXPECT_FALSE(empty.intersects(r));
  EXPECT_FALSE(r.intersects(empty));
  // Equality compares the fields, so two empty rectangles can still differ.
  EXPECT_FALSE(iRect2D(0, 0, 0, 5) == iRect2D(0, 0, 5, 0));

  // The area is taken in 64 bits, so the largest rectangle does not wrap round.
  EXPECT_EQ(iRect2D(1, 2, 3, 4).area(), 12);
  EXPECT_EQ(iRect2D(0, 0, 0, 5).area(), 0);
  // The sign of a negative size is kept in the area.
  EXPECT_EQ(iRect2D(0, 0, -3, 4).area(), -12);
  EXPECT_EQ(iRect2D(0, 0, 65536, 65536).area(), std::int64_t{1} << 32);
}

TEST(IRect2D, SetOperations)
{
  // The fifth row overlaps in x from max(-5, 0) = 0 to min(15, 2) = 2 and in y from -5 to -2,
  // which gives {0, -5, 2, 3}. In the last row the first operand is empty: intersect resets it to
  // zeros, but unite leaves it as it was.
  const struct
  {
    iRect2D a, b;
    bool intersects;
    iRect2D intersection;
    bool unites;
    iRect2D union_;
  } cases[] = {
      {{0, 0, 10, 10}, {20, 20, 5, 5}, false, {0, 0, 0, 0}, true, {0, 0, 25, 25}},
      {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}, true, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {0, 0, 0, 0}, true, {0, 0, 15, 10}},
      {{0, 0, 4, 4}, {10, 10, 2, 2}, false, {0, 0, 0, 0}, true, {0, 0, 12, 12}},
      {{-5, -5, 20, 3}, {0, -10, 2, 30}, true, {0, -5, 2, 3}, true, {-5, -10, 20, 30}},
      {{0, 0, 0, 5}, {0, 0, 10, 10}, false, {0, 0, 0, 0}, false, {0, 0, 0, 5}},
  };
  for (const auto& c : cases) {
    iRect2D i = c.a;
    EXPECT_EQ(i.intersect(c.b), c.intersects) << text(c.a) << " " << text(c.b);
    EXPECT_EQ(i, c.intersection) << text(c.a) << " " << text(c.b);
    iRect2D u = c.a;
    EXPECT_EQ(u.unite(c.b), c.unites) << text(c.a) << " " << text(c.b);
    EXPECT_EQ(u, c.union_) << text(c.a) << " " << text(c.b);
  }
  // Uniting with an empty rectangle changes neither operand.
  iRect2D a(1, 1, 3, 3);
  const iRect2D empty(0, 0, 0, 5);
  EXPECT_FALSE(a.unite(empty));
  EXPECT_EQ(a, iRect2D(1, 1, 3, 3));
}

TEST(IRect2D, MoveInside)
{
  const iRect2D bounds(0, 0, 10, 10);
  // The flag says whether the rectangle fits, not whether it changed: {2, 3, 4, 4} stays put and
  // still gives true. {8, -2, 4, 4} is pulled back to x = 10 - 4 = 6 and y = 0. Oversized and
  // empty rectangles are refused and keep their values.
  const struct
  {
    iRect2D r;
    bool moved;
    iRect2D expected;
  } cases[] = {
      {{8, -2, 4, 4}, true, {6, 0, 4, 4}},   {{-5, 2, 4, 4}, true, {0, 2, 4, 4}},
      {{8, 8, 4, 4}, true, {6, 6, 4, 4}},    {{2, 3, 4, 4}, true, {2, 3, 4, 4}},
      {{0, 0, 12, 4}, false, {0, 0, 12, 4}}, {{0, 0, 4, 11}, false, {0, 0, 4, 11}},
      {{3, 3, 0, 4}, false, {3, 3, 0, 4}},
  };
  for (const auto& c : cases) {
    iRect2D r = c.r;
    EXPECT_EQ(r.moveInside(bounds), c.moved) << text(c.r);
    EXPECT_EQ(r, c.expected) << text(c.r);
    EXPECT_TRUE(!c.moved || r.isInside(bounds)) << text(c.r);
  }
  iRect2D r(1, 1, 2, 2);
  EXPECT_FALSE(r.moveInside(iRect2D(0, 0, 0, 0)));
}

TEST(IRect2D, BoundingRect)
{
  iRect2D r;
  EXPECT_EQ(r.boundingRect(std::vector<dVector2>{dVector2(2, 3)}), iRect2D(2, 3, 1, 1));
  // Lower bounds round down and upper bounds round up, with both end pixels counted: x from 0.5 to
  // 2.5 covers 0 to 3, so 4 columns, and y from 0.5 to 3.5 covers 0 to 4, so 5 rows.
  EXPECT_EQ(r.boundingRect(std::vector<dVector2>{dVector2(0.5, 0.5), dVector2(2.5, 3.5)}),
            iRect2D(0, 0, 4, 5));
  EXPECT_EQ(r.boundingRect(std::vector<dVector2>{dVector2(-1.5, 2), dVector2(1, -0.25)}),
            iRect2D(-2, -1, 4, 4));
  EXPECT_EQ(r.boundingRect(std::vector<fVector2>{fVector2(0.5f, 0.5f), fVector2(2.5f, 3.5f)}),
            iRect2D(0, 0, 4, 5));
  EXPECT_EQ(r, iRect2D(0, 0, 4, 5)); // the rectangle itself is set

  // An empty list gives the empty rectangle at the origin.
  r = iRect2D(5, 5, 5, 5);
  EXPECT_EQ(r.boundingRect(std::vector<dVector2>{}), iRect2D(0, 0, 0, 0));
  r = iRect2D(5, 5, 5, 5);
  EXPECT_EQ(r.boundingRect(std::vector<fVector2>{}), iRect2D(0, 0, 0, 0));
  // Coordinates beyond the 32-bit range saturate instead of overflowing.
  const iRect2D huge = r.boundingRect(std::vector<dVector2>{dVector2(-1e12, 0), dVector2(1e12, 0)});
  EXPECT_EQ(huge.x(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(huge.cols(), std::numeric_limits<std::int32_t>::max());
}

TEST(IRect2D, CornersSwapAndText)
{
  const iRect2D r(3, 4, 10, 20);
  const std::vector<iVector2> c = r.corners();
  ASSERT_EQ(c.size(), 4u);
  // Corners are the outermost pixels themselves: x ends at 3 + 10 - 1 = 12 and y at 4 + 20 - 1 =
  // 23. They run around the rectangle, starting at its origin.
  EXPECT_EQ(c[0], iVector2(3, 4));
  EXPECT_EQ(c[1], iVector2(12, 4));
  EXPECT_EQ(c[2], iVector2(12, 23));
  EXPECT_EQ(c[3], iVector2(3, 23));
  EXPECT_EQ(r.dcorners()[2], dVector2(12, 23));
  EXPECT_EQ(r.fcorners()[1], fVector2(12, 4));
  // The unary plus turns each captureless lambda into a plain function pointer, which gives the
  // list the single element type it needs.
  for (auto corners :
       {+[](const iRect2D& e) { e.corners(); }, +[](const iRect2D& e) { e.dcorners(); },
        +[](const iRect2D& e) { e.fcorners(); }})
    EXPECT_EQ(failureOf([&] { corners(iRect2D(0, 0, 0, 5)); }).message,
              preconditionText("!isEmpty()"));

  iRect2D a(1, 2, 3, 4), b(5, 6, 7, 8);
  a.swap(b);
  EXPECT_EQ(a, iRect2D(5, 6, 7, 8));
  EXPECT_EQ(b, iRect2D(1, 2, 3, 4));
  // Swapping a rectangle with itself must keep its value.
  a.swap(a);
  EXPECT_EQ(a, iRect2D(5, 6, 7, 8));

  EXPECT_EQ(text(r), "(3, 4)  [10, 20]");
  EXPECT_EQ(text(iRect2D(-1, 0, 0, -2)), "(-1, 0)  [0, -2]");
}

} // namespace i_rect2_d_test
