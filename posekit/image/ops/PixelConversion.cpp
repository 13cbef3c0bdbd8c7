/*
 * Carries one gray byte into a wider or signed element type. The overloads all hand over to one
 * template, which turns the run-time method number into the compile-time argument of
 * detail::convertValue.
 */
#include "posekit/image/ops/PixelConversion.h"

#include "posekit/image/detail/ConvertRoutines.h"
#include "posekit/image/detail/ConvertValue.h"

namespace ov::image::ops::convert {

namespace {

// convertValue takes the method as a template argument, so a run-time test has to choose the
// instantiation. Any method other than 0 and 1 ends in throwBadMethod before *dst has been
// assigned.
template <class D> void convertByte(const std::uint8_t* src, D* dst, int method)
{
  if (method == 0)
    *dst = detail::convertValue<D, 0>(*src);
  else if (method == 1)
    *dst = detail::convertValue<D, 1>(*src);
  else
    detail::throwBadMethod(__LINE__, __FILE__);
}

} // namespace

void convert(const std::uint8_t* src, std::uint16_t* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, std::uint32_t* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, std::uint64_t* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, float* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, double* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, std::int16_t* dst, int method)
{
  convertByte(src, dst, method);
}
void convert(const std::uint8_t* src, std::int32_t* dst, int method)
{
  convertByte(src, dst, method);
}

} // namespace ov::image::ops::convert
