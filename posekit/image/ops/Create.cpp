/*
 * Builds an image from a run-time code by visiting it as a compile-time constant.
 */
#include "posekit/image/ops/Create.h"

#include "posekit/foundation/NamedExceptions.h"

namespace ov::image::ops::create {

std::shared_ptr<ImageBase> create(ImageCode code, const ov::vector::iVector2& size)
{
  std::shared_ptr<ImageBase> image;
  const bool known = visitImageCode(code, [&](auto c) {
    constexpr ImageCode C = decltype(c)::value;
    // The size check must precede make_shared. With an unknown code neither runs, and the
    // exception below replaces a null result.
    ov::image::detail::DestROIValidator<C>::throwIfROIInvalid(ov::geom::iRect2D(0, 0, size[0], size[1]));
    image = std::make_shared<Image<C>>(size);
  });
  if (!known)
    throw ov::exception::NotImplementedException(
        ov::string::String("create not implemented for that imagecode"), OV_SOURCE_LOCATION());
  return image;
}

} // namespace ov::image::ops::create
