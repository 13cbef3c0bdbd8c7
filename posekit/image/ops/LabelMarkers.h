#pragma once
// Marker labelling: the connected regions of non-zero pixels ("markers") of a
// region of an 8- or 16-bit gray image get labels in place, in raster order of
// each marker's first pixel, from min_label on; zero pixels stay 0. When there
// are more markers than labels, the extra markers all get max_label and the
// number returned still counts every marker (a detector can then refuse an
// image with too many). Labels are limited to what the pixel type holds (255 or
// 65535). norm 0 joins a pixel's eight neighbours, 1 its four edge neighbours.
// No image event is raised. Reentrant.

#include "posekit/image/Image.h"

namespace ov::image::ops::cv {

/// Labels roi of image in place and returns the number of markers.
/// - requires, in this order: "srcdst_roi.area() > 0"; then, after the work buffer is had,
///   "srcdst_roi.isInside(srcdst.rect())", "srcdst_roi.area() > 0", "min_label > 0",
///   "max_label > 0", "max_label > min_label";
/// - a norm other than 0 or 1 throws ImageOperationException 1202.
int labelMarkers(unsigned min_label, unsigned max_label, int norm, Image<GRAY_8U>& srcdst,
                 const ov::geom::iRect2D& srcdst_roi);
int labelMarkers(unsigned min_label, unsigned max_label, int norm, Image<GRAY_16U>& srcdst,
                 const ov::geom::iRect2D& srcdst_roi);

/// Bytes of work memory labelMarkers takes for a region of that size, for GRAY_8U and
/// GRAY_16U; any other code throws ImageOperationException 1202 "labelMarkersBufferSize does
/// not support image code : " + imageCodeName(code).
int labelMarkersBufferSize(ImageCode code, const ov::vector::iVector2& size);

} // namespace ov::image::ops::cv
