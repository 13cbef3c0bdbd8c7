/*
 * Follows a point from one 8-bit image to another by finding where its 8 x 8 block differs least,
 * as a sum of absolute differences, within a 16 x 16 window. The tracker calls the block search
 * once forward and, on request, once more with the images swapped to confirm the result. Negative
 * returns mean failure; otherwise the return is a difference sum.
 */
#include "posekit/image/legacy/ImageOpsPack.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/detail/ProtoChecks.h"
#include "posekit/image/primitives/BlockDifference.h"

#include <cstdint>

namespace ImageOpsPack {

using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::fVector2;
using ov::vector::iVector2;

int sad8x8_16x16(const ov::image::ImageBase& tpl, const iRect2D& tpl_roi,
                 const ov::image::ImageBase& src, const iRect2D& src_roi, fVector2& centre)
{
  OV_OLDER_IMAGE_PRECONDITION_TEXT(tpl_roi.cols() == 8, "tpl_roi.cols()==8");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(tpl_roi.rows() == 8, "tpl_roi.rows()==8");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(src_roi.cols() == 16, "src_roi.cols()==16");
  OV_OLDER_IMAGE_PRECONDITION_TEXT(src_roi.rows() == 16, "src_roi.rows()==16");
  // A rectangle leaving its image is reported as -1 before any pixel pointer is formed, whereas
  // wrong sizes or pixel depths break a precondition.
  if (!tpl_roi.isInside(tpl.rect()) || !src_roi.isInside(src.rect()))
    return -1;
  OV_PROTO_OLDER_PIXEL_BITS(tpl, 8);
  OV_PROTO_OLDER_PIXEL_BITS(src, 8);
  ov::image::primitives::BlockMatch match;
  OV_OLDER_IMAGE_CHECK_STATUS(ov::image::primitives::sad8x8In16x16(
      ov::image::ippadapters::constIppImagePointer<std::uint8_t>(tpl, tpl_roi), tpl.stepBytes(),
      ov::image::ippadapters::constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(),
      match, ov::image::primitives::simdLevel()));
  // An 8-pixel block has its centre (8 - 1) / 2 = 3.5 from its corner: a window at x = 100 with dx
  // = 4 gives 107.5.
  centre = fVector2(static_cast<float>(src_roi.x() + match.dx + 3.5),
                    static_cast<float>(src_roi.y() + match.dy + 3.5));
  return match.sad;
}

namespace {

dVector2 toDouble(const fVector2& p)
{
  return dVector2(p.x(), p.y());
}

/// The centre of a rectangle: its corner plus (size - 1) / 2.
dVector2 centreOf(const iRect2D& r)
{
  return dVector2(r.x() + (r.cols() - 1) / 2.0, r.y() + (r.rows() - 1) / 2.0);
}

} // namespace

int trackPointSad(const ov::image::ImageBase& a, const fVector2& pa, const ov::image::ImageBase& b,
                  fVector2& pb, bool backward_check)
{
  const iRect2D block(toDouble(pa), iVector2(8, 8));
  const iRect2D window(toDouble(pb), iVector2(16, 16));
  fVector2 s;
  const int r = sad8x8_16x16(a, block, b, window, s);
  // Here pb still holds the caller's estimate.
  if (r < 0)
    return r;
  const dVector2 block_centre = centreOf(block);
  // Adds the point's offset from its block's centre to the match: pa.x = 50.25, a block centre of
  // 50.5 and a match at 107.5 give 107.25.
  const auto sum_x = static_cast<float>(double(s.x()) + double(pa.x()));
  const auto sum_y = static_cast<float>(double(s.y()) + double(pa.y()));
  // Written before the backward check, so a -1 from that check still leaves pb moved.
  pb = fVector2(static_cast<float>(double(sum_x) - block_centre.x()),
                static_cast<float>(double(sum_y) - block_centre.y()));
  if (!backward_check)
    return r;
  const iRect2D back_block(toDouble(s), iVector2(8, 8));
  const iRect2D back_window(toDouble(pa), iVector2(16, 16));
  const int r2 = sad8x8_16x16(b, back_block, a, back_window, s);
  // A zero difference returns before the position test, so it is accepted wherever in the window
  // it lies.
  if (r2 == 0)
    return 0;
  // Confirmed only when the search back lands on the window's central block (dx = dy = 4).
  const float cx = static_cast<float>(back_window.x() + 7.5);
  // 7.5 is the offset 4 plus the half block 3.5. Both sides are whole numbers plus a half, which
  // floats hold exactly at ordinary image coordinates, so exact comparison works.
  const float cy = static_cast<float>(back_window.y() + 7.5);
  if (r2 < 0 || s.x() != cx || s.y() != cy)
    return -1;
  return r2;
}

} // namespace ImageOpsPack
