// Which route every pair of codes takes through convertImageBase, under each
// method, and what that shows: the result, event 7 and its value, the
// destination's size and chain, and the failure of a method the route refuses.

#include "posekit/image/LosslessConversion.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace convert_routes_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::kAllCodes;
using posekit::test::locatedFailureOf;
using posekit::test::PlanelessImage;
using posekit::test::preconditionText;
namespace convert = ov::image::ops::convert;

// Rows the source codes, columns the destination codes, both in the order of kAllCodes:
//   C    same-code copy (event 6, no event 7)
//   I    one conversion without a method (event 7 with 0)
//   I2   two conversions through an intermediate image (two events 7 with 0)
//   S    one conversion with a vector path (event 7 with 0)
//   P    pixel-wise without a method (event 7 with 0)
//   Pm   pixel-wise taking the method (event 7 with it; other values fail after sizing)
//   a/b  the method checked first: 0 runs a, 1 runs b (I a cast primitive, P pixel-wise)
// YUY2 into GRAY_8U takes the Y bytes in one conversion, not two through I420.
const char* const kRoutes[16] = {
    // BIT BGRA ARGB BGR RGB 16U 32U 64U 32F 64F 8S 16S 32S 8U I420 YUY2
    "C P P P P P P P P P P P P I P P",                       // BIT
    "P C I I I Pm Pm Pm Pm Pm Pm Pm Pm I P P",               // BGRA_32U
    "P I C I I Pm Pm Pm Pm Pm Pm Pm Pm I2 P P",              // ARGB_32U
    "P I I C I Pm Pm Pm Pm Pm Pm Pm Pm I I I",               // BGR_24U
    "P I I I C Pm Pm Pm Pm Pm Pm Pm Pm I I I",               // RGB_24U
    "P Pm Pm Pm Pm C P/P P/P I/P P/P P/P P/I I/P I/I Pm Pm", // GRAY_16U
    "P Pm Pm Pm Pm P/P C P/P P/P P/P P/P P/P P/I P/P Pm Pm", // GRAY_32U
    "P Pm Pm Pm Pm P/P P/P C P/P P/P P/P P/P P/P P/P Pm Pm", // GRAY_64U
    "P Pm Pm Pm Pm I/P P/P P/P C P/P I/P I/P P/P I/P Pm Pm", // GRAY_32F
    "P Pm Pm Pm Pm P/P P/P P/P P/P C P/P P/P P/P P/P Pm Pm", // GRAY_64F
    "P Pm Pm Pm Pm P/P P/P P/P I/P P/P C P/P I/P P/I Pm Pm", // GRAY_8S
    "P Pm Pm Pm Pm P/I P/P P/P I/P P/P P/P C P/P I/I Pm Pm", // GRAY_16S
    "P Pm Pm Pm Pm P/P P/I P/P P/P P/P I/P P/P C I/I Pm Pm", // GRAY_32S
    "I S I2 I I I/I I/P P/P I/P P/P P/I I/I I/I C I I2",     // GRAY_8U
    "P I2 I2 I I Pm Pm Pm Pm Pm Pm Pm Pm I C I",             // I420
    "P S P I I Pm Pm Pm Pm Pm Pm Pm Pm I I C",               // YUY2
};

std::string routeOf(int s, int d)
{
  std::istringstream row(kRoutes[s]);
  std::string cell;
  for (int i = 0; i <= d; ++i)
    row >> cell;
  return cell;
}

std::vector<detail::ImageEvent> conversionEvents(const EventRecorder& recorder)
{
  std::vector<detail::ImageEvent> events;
  for (const auto& e : recorder.events())
    if (e.event == 7)
      events.push_back(e);
  return events;
}

std::vector<unsigned char> planeBytes(const ImageBase& image)
{
  std::vector<unsigned char> bytes;
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    const ImagePlane& plane = image.plane(p);
    for (int y = 0; y < plane.rows(); ++y)
      bytes.insert(bytes.end(), plane.rowPointer(y), plane.rowPointer(y) + plane.rowBytes());
  }
  return bytes;
}

// The integer at pixel (0, 0) of a gray image of an integer code, or -1.
long long firstInteger(const ImageBase& image)
{
  long long value = -1;
  visitImageCode(image.imageCode(), [&](auto c) {
    constexpr ImageCode C = decltype(c)::value;
    using V = posekit::test::PixelOf<C>;
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>)
      value = static_cast<const Image<C>&>(image).pixelAt(0, 0).get();
  });
  return value;
}

struct Outcome
{
  bool result = false;
  posekit::test::Failure failure;
  std::vector<detail::ImageEvent> events7;
  std::vector<int> kinds;
  std::vector<unsigned char> before;
  std::vector<unsigned char> after;
  iVector2 sizeBefore;
};

Outcome run(const ImageBase& src, const iRect2D& roi, ImageBase& dst, int method)
{
  Outcome o;
  o.before = planeBytes(dst);
  o.sizeBefore = dst.size();
  EventRecorder recorder;
  o.failure = failureOf([&] { o.result = convert::convertImageBase(src, roi, dst, method); });
  o.events7 = conversionEvents(recorder);
  o.kinds = recorder.kinds();
  o.after = planeBytes(dst);
  return o;
}

TEST(ConvertRoutes, EveryPairUnderEveryMethodTakesItsRoute)
{
  const iRect2D roi(2, 2, 4, 2);
  for (int s = 0; s < 16; ++s) {
    for (int d = 0; d < 16; ++d) {
      const ImageCode S = kAllCodes[s];
      const ImageCode D = kAllCodes[d];
      const std::string route = routeOf(s, d);
      for (int method : {0, 1, 2}) {
        SCOPED_TRACE(imageCodeName(S).toStdString() + " -> " + imageCodeName(D).toStdString() +
                     " " + route + " method " + std::to_string(method));
        auto src = ops::create::create(S, iVector2(8, 6));
        fillPattern(*src, 3);
        if (S == GRAY_32F)
          static_cast<Image<GRAY_32F>&>(*src).pixelAt(2, 2).set(2.7f);
        auto dst = ops::create::create(D, iVector2(2, 2));
        fillPattern(*dst, 11);
        const Outcome o = run(*src, roi, *dst, method);
        const bool checked = route.find('/') != std::string::npos;

        if (checked && method == 2) {
          EXPECT_EQ(o.failure.message, preconditionText("false"));
          EXPECT_EQ(dst->size(), o.sizeBefore);
          EXPECT_EQ(o.after, o.before);
          EXPECT_TRUE(o.kinds.empty());
          continue;
        }
        if (route == "Pm" && method == 2) {
          EXPECT_EQ(o.failure.message, preconditionText("false"));
          EXPECT_EQ(dst->size(), roi.size());
          EXPECT_TRUE(o.events7.empty());
          continue;
        }
        ASSERT_EQ(o.failure.code, -1) << o.failure.message;
        EXPECT_EQ(o.result, isLosslessConversion(S, D));
        EXPECT_EQ(dst->size(), roi.size());
        EXPECT_EQ(dst->transformChain().p_from_l(dVector2(2.0, 2.0)), dVector2(0.0, 0.0));

        const int value = (route == "Pm" || checked) ? method : 0;
        if (route == "C") {
          EXPECT_TRUE(o.events7.empty());
          EXPECT_EQ(std::count(o.kinds.begin(), o.kinds.end(), 6), 1);
          continue;
        }
        ASSERT_EQ(o.events7.size(), route == "I2" ? 2u : 1u);
        for (const auto& e : o.events7)
          EXPECT_EQ(e.extra3, value);
        const detail::ImageEvent& first = o.events7.front();
        const detail::ImageEvent& last = o.events7.back();
        const auto source = reinterpret_cast<std::intptr_t>(src.get());
        EXPECT_EQ(last.image, dst.get());
        EXPECT_EQ(first.extra1, source);
        EXPECT_EQ(first.extra2, S);
        if (route == "I2") { // the second step converts the intermediate
          EXPECT_NE(first.image, dst.get());
          EXPECT_NE(last.extra1, source);
        }

        // Casts round a float to the nearest integer, pixel-wise routines truncate it.
        if (S == GRAY_32F && method == 0 && checked && firstInteger(*dst) != -1) {
          EXPECT_EQ(firstInteger(*dst), route[0] == 'I' ? 3 : 2);
        }
      }
    }
  }
}

TEST(ConvertRoutes, EmptyRegionsPassAnyMethodToTheEvent)
{
  const iRect2D empty(2, 2, 0, 2);
  for (int s = 0; s < 16; ++s) {
    for (int d = 0; d < 16; ++d) {
      const ImageCode S = kAllCodes[s];
      const ImageCode D = kAllCodes[d];
      const std::string route = routeOf(s, d);
      SCOPED_TRACE(imageCodeName(S).toStdString() + " -> " + imageCodeName(D).toStdString());
      auto src = ops::create::create(S, iVector2(8, 6));
      auto dst = ops::create::create(D, iVector2(2, 2));
      const Outcome o = run(*src, empty, *dst, 2);
      if (route.find('/') != std::string::npos) {
        EXPECT_EQ(o.failure.message, preconditionText("false"));
        EXPECT_EQ(dst->size(), iVector2(2, 2));
        continue;
      }
      ASSERT_EQ(o.failure.code, -1) << o.failure.message;
      EXPECT_EQ(o.result, isLosslessConversion(S, D));
      EXPECT_EQ(dst->size(), iVector2(0, 2));
      if (route == "C") {
        EXPECT_TRUE(o.events7.empty());
        continue;
      }
      ASSERT_EQ(o.events7.size(), route == "I2" ? 2u : 1u);
      EXPECT_EQ(o.events7.back().extra3, route == "Pm" ? 2 : 0);
    }
  }
}

TEST(ConvertRoutes, MethodFailuresAreLocatedInThePairEntry)
{
  Image<GRAY_16U> gray(iVector2(4, 4));
  Image<GRAY_32U> wide(iVector2(3, 3));
  auto checking = locatedFailureOf([&] { convert::convertImageBase(gray, wide, 2); });
  EXPECT_EQ(checking.message, preconditionText("false"));
  EXPECT_EQ(checking.function, "ov::image::ops::convert::convert");
  EXPECT_EQ(wide.size(), iVector2(3, 3));

  Image<BGR_24U> colour(iVector2(4, 4));
  Image<GRAY_16U> out(iVector2(1, 1));
  auto pixel = locatedFailureOf([&] { convert::convertImageBase(colour, out, 2); });
  EXPECT_EQ(pixel.message, preconditionText("false"));
  EXPECT_EQ(pixel.function, "ov::image::ops::convert::convert");
  EXPECT_EQ(out.size(), iVector2(4, 4));
}

TEST(ConvertRoutes, UnsupportedCodesAreRefusedBeforeAnythingChanges)
{
  const PlanelessImage seven(static_cast<ImageCode>(7));
  const PlanelessImage negative(static_cast<ImageCode>(-2));
  PlanelessImage ninetyNine(static_cast<ImageCode>(99));
  const Image<GRAY_8U> y800(iVector2(3, 3));
  Image<GRAY_16U> gray(iVector2(3, 3));
  Image<BGRA_32U> typed(iVector2(2, 2));
  EventRecorder recorder;
  auto source = locatedFailureOf([&] { convert::convertImageBase(seven, gray, 0); });
  EXPECT_EQ(source.code, 1202);
  EXPECT_EQ(source.message,
            "IPP function call failed: Conversion from ImageCode 7 to 30 is not supported.");
  EXPECT_EQ(source.function, "ov::image::ops::convert::convertImageBase");
  EXPECT_EQ(gray.size(), iVector2(3, 3));

  auto destination = locatedFailureOf([&] { convert::convertImageBase(y800, ninetyNine, 0); });
  EXPECT_EQ(destination.message, "IPP function call failed: Conversion from ImageCode 808466521 "
                                 "to 99 is not supported.");
  EXPECT_EQ(destination.function, "`anonymous-namespace'::doConvertImageBase");

  // A code with its high bit set is written unsigned.
  EXPECT_EQ(failureOf([&] { convert::convertImageBase(negative, gray, 0); }).message,
            "IPP function call failed: Conversion from ImageCode 4294967294 to 30 is not "
            "supported.");

  auto typedForm = locatedFailureOf([&] { convert::convertImageBase(seven, typed, 0); });
  EXPECT_EQ(typedForm.message,
            "IPP function call failed: Conversion from ImageCode 7 is not supported.");
  EXPECT_EQ(typedForm.function, "ov::image::ops::convert::convertImageBase");
  EXPECT_EQ(typed.size(), iVector2(2, 2));
  EXPECT_TRUE(recorder.events().empty());
}

TEST(ConvertRoutes, WholeImageFormsAddNoTranslation)
{
  Image<BGR_24U> src(iVector2(6, 4));
  fillPattern(src);
  src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(1.0, 0.0)), false);

  Image<GRAY_8U> viaBase;
  EXPECT_FALSE(convert::convertImageBase(src, static_cast<ImageBase&>(viaBase), 1));
  EXPECT_TRUE(viaBase.transformChain() == src.transformChain());

  Image<GRAY_8U> typed;
  EXPECT_FALSE(convert::convertImageBase(src, typed, 1));
  EXPECT_TRUE(typed.transformChain() == src.transformChain());
  EXPECT_EQ(posekit::test::rowValues(typed, 3), posekit::test::rowValues(viaBase, 3));

  Image<RGB_24U> rgb;
  EXPECT_TRUE(convert::convertImageBase(src, rgb, 0));
  EXPECT_EQ(rgb.pixelAt(5, 3).get()[0], src.pixelAt(5, 3).get()[2]);

  // The typed pair entries are the same conversions.
  Image<BGRA_32U> bgra;
  EXPECT_TRUE(convert::convert(src, iRect2D(1, 1, 2, 2), bgra, 7));
  Image<BGRA_32U> direct;
  EXPECT_TRUE(convert::convert(src, iRect2D(1, 1, 2, 2), direct));
  EXPECT_EQ(bgra.pixelAt(1, 1).get(), direct.pixelAt(1, 1).get());
}

} // namespace convert_routes_test
