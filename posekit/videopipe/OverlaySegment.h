#pragma once
// videoLib::OverlaySegment: a straight line between two lens-image points,
// drawn with round caps between the mapped points rounded half to even.

#include "posekit/image/legacy/Segment2D.h"
#include "posekit/videopipe/detail/OverlayShape.h"

namespace videoLib {

class OverlaySegment : public detail::OverlayShape<OverlaySegment>
{
public:
  OverlaySegment(const ov::vector::fVector2& start, const ov::vector::fVector2& end, QRgb colour, float width);

  const imageLib::Segment2D& segment() const noexcept { return _segment; }

  std::unique_ptr<OverlayObject> clone() const override;
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;
  /// Logs "WARNING: Method not implemented".
  void print() const override;
  using OverlayShape::copyData;
  /// The segment.
  void copyData(const OverlaySegment& other);

private:
  OverlaySegment(const OverlaySegment&) = default;

  imageLib::Segment2D _segment;
};

} // namespace videoLib
