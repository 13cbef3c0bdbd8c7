// The pair entries of the BIT, colour and YUV source codes.

#include "posekit/image/detail/ConvertPair.h"

namespace ov::image {

OV_DETAIL_CONVERT_FROM(BIT)
OV_DETAIL_CONVERT_FROM(BGRA_32U)
OV_DETAIL_CONVERT_FROM(ARGB_32U)
OV_DETAIL_CONVERT_FROM(BGR_24U)
OV_DETAIL_CONVERT_FROM(RGB_24U)
OV_DETAIL_CONVERT_FROM(I420)
OV_DETAIL_CONVERT_FROM(YUY2)

} // namespace ov::image
