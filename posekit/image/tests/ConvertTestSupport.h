#pragma once
// Helpers of the conversion tests: one-row images of given values, their
// conversion through the run-time entry, and failures with their location.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace posekit::test {

template <ov::image::ImageCode C>
using PixelOf = typename ov::image::ImageCodeTraits<C>::PixelValue;

/// A one-row image of code C holding values, left to right.
template <ov::image::ImageCode C>
ov::image::Image<C> rowImage(const std::vector<PixelOf<C>>& values)
{
  ov::image::Image<C> image(ov::vector::iVector2(static_cast<int>(values.size()), 1));
  for (std::size_t i = 0; i < values.size(); ++i)
    image.pixelAt(static_cast<int>(i), 0).set(values[i]);
  return image;
}

/// Pixels of row y, left to right.
template <ov::image::ImageCode C>
std::vector<PixelOf<C>> rowValues(const ov::image::Image<C>& image, int y = 0)
{
  std::vector<PixelOf<C>> values;
  for (int x = 0; x < image.cols(); ++x)
    values.push_back(image.pixelAt(x, y).get());
  return values;
}

/// The values converted from code S into code D through convertImageBase, whole image.
template <ov::image::ImageCode S, ov::image::ImageCode D>
std::vector<PixelOf<D>> convertedRow(const std::vector<PixelOf<S>>& values, int method)
{
  const ov::image::Image<S> src = rowImage<S>(values);
  ov::image::Image<D> dst;
  ov::image::ops::convert::convertImageBase(src, src.rect(), dst, method);
  return rowValues(dst);
}

/// Equal values, NaN equal to NaN and -0.0 told from 0.0.
template <class T> bool sameValue(const T& a, const T& b)
{
  if constexpr (std::is_floating_point_v<T>)
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
  else
    return a == b;
}

/// Converts each case's input from S into D under method and compares with its output.
template <ov::image::ImageCode S, ov::image::ImageCode D>
void expectConversions(int method, const std::vector<std::pair<PixelOf<S>, PixelOf<D>>>& cases)
{
  std::vector<PixelOf<S>> in;
  for (const auto& c : cases)
    in.push_back(c.first);
  const std::vector<PixelOf<D>> out = convertedRow<S, D>(in, method);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(sameValue(out[i], cases[i].second))
        << ov::image::imageCodeName(S).toStdString() << " -> "
        << ov::image::imageCodeName(D).toStdString() << " method " << method << ": "
        << +cases[i].first << " gave " << +out[i] << ", expected " << +cases[i].second;
}

/// A failure with the function its location names.
struct LocatedFailure
{
  int code = -1;
  std::string message = "(nothing thrown)";
  std::string function;
};

template <class F> LocatedFailure locatedFailureOf(F&& call)
{
  try {
    call();
  } catch (const ov::exception::InternalException& e) {
    return {e.code(), e.message().toStdString(),
            e.trace().empty() ? std::string() : e.trace().front().function.toStdString()};
  }
  return {};
}

inline constexpr ov::image::ImageCode kAllCodes[] = {
    ov::image::BIT,      ov::image::BGRA_32U, ov::image::ARGB_32U, ov::image::BGR_24U,
    ov::image::RGB_24U,  ov::image::GRAY_16U, ov::image::GRAY_32U, ov::image::GRAY_64U,
    ov::image::GRAY_32F, ov::image::GRAY_64F, ov::image::GRAY_8S,  ov::image::GRAY_16S,
    ov::image::GRAY_32S, ov::image::GRAY_8U,  ov::image::I420,     ov::image::YUY2};

} // namespace posekit::test
