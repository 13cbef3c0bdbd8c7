#pragma once
// The appearance half of a constrained local model: a linear (PCA) model of a set of
// small grey-level patches, one patch per landmark. A texture is a list of P GRAY_32F
// patch images; the model holds a mean texture, K basis textures and one variance per
// basis. It synthesises a texture from coefficients (mean plus weighted bases) and
// projects a texture onto the bases.
//
// The stored images are never written after reading: copies of a model share them.
// Reentrant: every call uses its own temporary images.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QtGlobal>

#include <memory>
#include <vector>

class QDataStream;

namespace ov_ks_fsv2::image::ops::arithmetic {

/// The sum over the two regions of the products of corresponding pixels, single-precision
/// pixels summed in double precision, row by row.
/// - requires, in this order: "src0.rect().contains(src0_roi)",
///   "src1.rect().contains(src1_roi)", "src0_roi.size() == src1_roi.size()".
double innerProduct(const ov::image::Image<ov::image::GRAY_32F>& src0,
                    const ov::geom::iRect2D& src0_roi,
                    const ov::image::Image<ov::image::GRAY_32F>& src1,
                    const ov::geom::iRect2D& src1_roi);

} // namespace ov_ks_fsv2::image::ops::arithmetic

namespace ov_ks_fsv2::kelp {

class LinearTextureModel
{
public:
  using FloatImage = ov::image::Image<ov::image::GRAY_32F>;
  using ByteImage = ov::image::Image<ov::image::GRAY_8U>;
  using FloatTexture = std::vector<std::shared_ptr<FloatImage>>;
  using ByteTexture = std::vector<std::shared_ptr<ByteImage>>;
  using Coefficients = ov::vector::fVector;

  LinearTextureModel() = default;

  /// Bit width of the packed images of the stream last read; 0 for plain images.
  quint32 numberOfBits() const noexcept { return _n_bits; }
  unsigned numberOfPatches() const noexcept { return static_cast<unsigned>(_mean.size()); }
  unsigned numberOfBases() const noexcept { return static_cast<unsigned>(_bases.size()); }
  const FloatImage& meanImage(unsigned patch) const { return *_mean.at(patch); }
  const FloatImage& basisImage(unsigned basis, unsigned patch) const
  {
    return *_bases.at(basis).at(patch);
  }
  const std::vector<float>& variances() const noexcept { return _variances; }

  /// texture[j] := mean j + sum over k of coeff[k] × basis k image j; coefficients beyond
  /// coeff.size() count as 0. The list is resized to P; entries that hold an image keep that
  /// object (resized, given the mean's chain), empty entries get a new image.
  /// - requires: "coeff.size() <= _bases.size()".
  void computeTexture(const Coefficients& coeff, FloatTexture& texture) const;

  /// The plain projections of texture - mean onto the first num_coeffs bases (all K for 0):
  /// no division by the bases' lengths, none by the variances.
  /// - requires, in this order: "texture.size() == _mean.size()",
  ///   "num_coeffs <= _bases.size()"; each image of its mean image's size.
  Coefficients computeCoefficients(const FloatTexture& texture, unsigned num_coeffs = 0) const;
  /// The same for 8-bit patches, each first normalised to zero mean and unit standard
  /// deviation (a constant patch becomes all zeros).
  Coefficients computeCoefficients(const ByteTexture& texture, unsigned num_coeffs = 0) const;

private:
  friend void load(QDataStream& stream, LinearTextureModel& model);

  quint32 _n_bits = 0;
  FloatTexture _mean;
  std::vector<FloatTexture> _bases;
  std::vector<float> _variances;
};

/// Reads a texture model record at the stream's position into the model. The caller opens
/// the stream and sets its version (11: big-endian, 4-byte floats). Record:
///   quint32 version (1 or 2); version 2: quint8 width b;
///   version 1 or b = 0: quint32 P, P float images; quint32 K, K such lists;
///   b > 0: quint16 P, P compressed image blocks of width b; quint16 K, K such lists;
///   quint32 V, V floats (the variances); version 1: one bool, read and dropped.
/// Image forms: posekit/image/ImageStreamIo.h.
/// - throws LoadException "QDataStreamStatus : <status>": "ReadPastEnd" when the bytes run
///   out (every count is checked against what the stream holds before anything is sized);
///   "ReadCorruptData" for another version, a basis without one image per mean image of that
///   image's size, or a variance count other than K. A width of 1 or over 32 fails the
///   unpacking's check condition, one of 25 to 32 the decoding's ("false"). The model must
///   not be used after a failure.
void load(QDataStream& stream, LinearTextureModel& model);

} // namespace ov_ks_fsv2::kelp
