/*
 * Converts images whose source code is known only at run time. visitImageCode turns that code into
 * a compile-time constant, the lambda calls the matching doConvertImageBase instance, and the
 * result comes back through a captured variable. A code the visitor does not know leaves the
 * lambda uncalled and ends in an exception rather than in a false result. The last function is
 * separate: it maps a code to one of four storage codes.
 */
#include "posekit/image/ops/Convert.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/detail/ConvertRoutines.h"

namespace ov::image::ops::convert {

using ov::geom::iRect2D;
using ov::string::String;

namespace {

String codeText(ImageCode code)
{
  // Printing the numeric value lets a code without a name be reported too.
  return String::number(static_cast<std::uint32_t>(code));
}

[[noreturn]] void throwUnsupported(const String& message, int line, const char* file,
                                   const char* function)
{
  throw ov::exception::ImageOperationException(
      message, ov::exception::SourceLocation(line, String(file), String(function)));
}

[[noreturn]] void throwUnsupportedPair(ImageCode src, ImageCode dst, int line, const char* file,
                                       const char* function)
{
  throwUnsupported(String("Conversion from ImageCode ") + codeText(src) + String(" to ") +
                       codeText(dst) + String(" is not supported."),
                   line, file, function);
}

} // namespace

namespace detail {

void throwUnsupportedDestination(ImageCode src, ImageCode dst, int line, const char* file)
{
  // The function name is fixed text, so the exception names the dispatching routine and not this
  // helper; line and file come from the caller.
  throwUnsupportedPair(src, dst, line, file, "`anonymous-namespace'::doConvertImageBase");
}

void throwBadMethod(int line, const char* file)
{
  ov::debug::detail::throwPreconditionFailed("false", line, file,
                                             "ov::image::ops::convert::convert");
}

} // namespace detail

bool convertImageBase(const ImageBase& src, const iRect2D& roi, ImageBase& dst, int method)
{
  bool result = false;
  // The type of s carries the source code as a constant; telling dst's code apart is left to
  // doConvertImageBase.
  const bool known = visitImageCode(src.imageCode(), [&](auto s) {
    result = detail::doConvertImageBase<decltype(s)::value>(src, roi, dst, method);
  });
  if (!known)
    throwUnsupportedPair(src.imageCode(), dst.imageCode(), __LINE__, __FILE__,
                         "ov::image::ops::convert::convertImageBase");
  return result;
}

bool convertImageBase(const ImageBase& src, ImageBase& dst, int method)
{
  return convertImageBase(src, src.rect(), dst, method);
}

// The body lives in this source file, so a further D needs both a term in the constraint and an
// instantiation below.
template <ImageCode D>
requires(D == BGRA_32U || D == RGB_24U ||
         D == GRAY_8U) bool convertImageBase(const ImageBase& src, Image<D>& dst, int method)
{
  bool result = false;
  const bool known = visitImageCode(src.imageCode(), [&](auto s) {
    result = detail::doConvertImageBase<decltype(s)::value>(src, src.rect(), dst, method);
  });
  if (!known)
    throwUnsupported(String("Conversion from ImageCode ") + codeText(src.imageCode()) +
                         String(" is not supported."),
                     __LINE__, __FILE__, "ov::image::ops::convert::convertImageBase");
  return result;
}

template bool convertImageBase<BGRA_32U>(const ImageBase&, Image<BGRA_32U>&, int);
template bool convertImageBase<RGB_24U>(const ImageBase&, Image<RGB_24U>&, int);
template bool convertImageBase<GRAY_8U>(const ImageBase&, Image<GRAY_8U>&, int);

ImageCode pngStorageCode(ImageCode code) noexcept
{
  // For example ARGB_32U gives BGRA_32U and I420 gives BGR_24U; a code that matches none of the
  // tests ends as BIT.
  if (code == BGRA_32U || code == ARGB_32U)
    return BGRA_32U;
  if (code == BGR_24U || code == RGB_24U || code == I420 || code == YUY2)
    return BGR_24U;
  if (detail::isGrayCode(code))
    return GRAY_8U;
  return BIT;
}

} // namespace ov::image::ops::convert
