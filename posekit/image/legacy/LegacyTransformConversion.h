#pragma once
// From the legacy transform list of an image to the newer image transform
// chain (the video display shows legacy frames with newer overlays).

#include <memory>

namespace ov::image::coords {
class CoordTransform2D;
class ImageTransformChain;
} // namespace ov::image::coords

namespace imageLib {

class ChainedTransform;
class CoordTransform;

/// The newer 2-D transform of a legacy one.
class CoordTransformToCoordTransform2DConverter
{
public:
  /// A HomographyCoordTransform becomes an ov::image::coords::HomographyTransform of H in
  /// double (its inverse is computed anew, not taken from Hinv).
  /// - any other class throws CoordTransformError "CoordTransformToCoordTransform2DConverter::
  ///   newTransform() - conversion from transform argument not yet supported";
  /// - a singular H throws TransformException, as the homography does.
  std::unique_ptr<ov::image::coords::CoordTransform2D> newTransform(const CoordTransform& t) const;
};

/// dst := cleared (every part and its name), then each element of src converted and appended
/// at the pixel end, consecutive homographies merged. An element that does not convert throws
/// as newTransform, dst holding the elements before it.
void convertToImageTransformChain(const ChainedTransform& src,
                                  ov::image::coords::ImageTransformChain& dst);

} // namespace imageLib
