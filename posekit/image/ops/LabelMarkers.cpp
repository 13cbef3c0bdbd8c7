/*
 * Labels connected regions in place for two pixel widths through one template. Each public
 * labelMarkers overload passes its primitive as a function pointer to label, which sizes the work
 * buffer with labelMarkersBufferSize, checks region and labels, and then runs the primitive on the
 * region.
 */
#include "posekit/image/ops/LabelMarkers.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/LabelMarkers.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ov::image::ops::cv {

using ov::geom::iRect2D;

namespace {

using LabelFunction = int (*)(std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                              std::uint32_t, std::uint32_t, int, int&, std::uint8_t*);

// T must be the pixel type of srcdst and the type labelFunction works on: it sets both the pointer
// arithmetic and the label limit. The image is untouched until all preconditions have passed.
template <class T>
int label(unsigned min_label, unsigned max_label, int norm, ImageBase& srcdst,
          const iRect2D& srcdst_roi, LabelFunction labelFunction)
{
  // Has to precede the size query, which would otherwise be made for a region without pixels.
  OV_PRECONDITION(srcdst_roi.area() > 0);
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(
      labelMarkersBufferSize(srcdst.imageCode(), srcdst_roi.size())));
  OV_PRECONDITION(srcdst_roi.isInside(srcdst.rect()));
  OV_PRECONDITION(srcdst_roi.area() > 0);
  OV_PRECONDITION(min_label > 0);
  OV_PRECONDITION(max_label > 0);
  OV_PRECONDITION(max_label > min_label);
  // Labels beyond the pixel type would wrap round to other labels, or to 0.
  const unsigned limit = std::numeric_limits<T>::max();
  int number = 0;
  T* first = ippadapters::ippImagePointer<T>(srcdst, srcdst_roi);
  // Both primitives take a byte pointer and a step in bytes, which lets one LabelFunction
  // signature serve either pixel width.
  OV_IMAGE_CHECK_STATUS(labelFunction(reinterpret_cast<std::uint8_t*>(first), srcdst.stepBytes(),
                                      srcdst_roi.cols(), srcdst_roi.rows(),
                                      std::min(min_label, limit), std::min(max_label, limit), norm,
                                      number, buffer.data));
  OV_CHECKCONDITION(number >= 0);
  return number;
}

} // namespace

int labelMarkers(unsigned min_label, unsigned max_label, int norm, Image<GRAY_8U>& srcdst,
                 const iRect2D& srcdst_roi)
{
  return label<std::uint8_t>(min_label, max_label, norm, srcdst, srcdst_roi,
                             &primitives::labelMarkers8u);
}

int labelMarkers(unsigned min_label, unsigned max_label, int norm, Image<GRAY_16U>& srcdst,
                 const iRect2D& srcdst_roi)
{
  return label<std::uint16_t>(min_label, max_label, norm, srcdst, srcdst_roi,
                              &primitives::labelMarkers16u);
}

// Also the check on the image code for callers outside label.
int labelMarkersBufferSize(ImageCode code, const ov::vector::iVector2& size)
{
  if (code != GRAY_8U && code != GRAY_16U)
    throw ov::exception::ImageOperationException(
        ov::string::String("labelMarkersBufferSize does not support image code : ") +
            imageCodeName(code),
        OV_SOURCE_LOCATION());
  int buffer_size = 0;
  OV_IMAGE_CHECK_STATUS(primitives::labelMarkersBufferSize(size[0], size[1], buffer_size));
  // Callers such as label cast the result to unsigned, where a negative size would turn into a
  // huge one.
  OV_CHECKCONDITION(buffer_size >= 0);
  return buffer_size;
}

} // namespace ov::image::ops::cv
