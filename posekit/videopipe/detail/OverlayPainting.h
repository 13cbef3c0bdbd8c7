#pragma once
// Private to the video pipe: what every overlay shape's painting shares (the
// pen, the mapping of lens-image points to pixels, the conversions to int that
// refuse what cannot be converted).

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/Rectangle.h"

#include <array>

#include <qnamespace.h>

#include <optional>

class QColor;
class QPainter;

namespace ov::image::coords {
class ImageTransformChain;
}

namespace videoLib::detail {

/// The pen width of a line width at a painter's scale: the float product rounded half to
/// even (0 is Qt's one-pixel cosmetic pen). Nothing when the product is not finite or
/// beyond the int range.
std::optional<int> penWidth(float width, float scale) noexcept;

/// Sets QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, cap, join) on painter.
void setPen(QPainter* painter, const QColor& colour, int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join);

/// chain.p_from_l(l); nothing when the chain cannot map it (it throws) or a coordinate of
/// the result is not finite or beyond the int range.
std::optional<ov::vector::dVector2> mapToPixels(const ov::image::coords::ImageTransformChain& chain,
                                                double x, double y) noexcept;

/// The corners (x, y), (x + width, y), (x + width, y + height), (x, y + height) of r mapped
/// in this order, as mapToPixels maps them; nothing when one of them cannot be.
std::optional<std::array<ov::vector::dVector2, 4>> mapCorners(const ov::image::coords::ImageTransformChain& chain,
                                                              const Rectangle& r) noexcept;

/// v as an int when it is finite and within the int range (v itself, not rounded: callers
/// round or truncate first).
std::optional<int> toInt(double v) noexcept;
/// The nearest integer, ties to even.
std::optional<int> roundedToInt(double v) noexcept;
/// Towards zero.
std::optional<int> truncatedToInt(double v) noexcept;

} // namespace videoLib::detail
