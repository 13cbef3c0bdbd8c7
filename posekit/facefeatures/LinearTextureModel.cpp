/*
 * Restores a patch appearance model from a binary stream, then turns weights into patch textures
 * and textures back into weights. load settles the image format from the version and passes the
 * same bit width to the list readers for the mean and the bases; it accepts the result only when
 * each basis matches the mean in patch count and sizes. computeTexture and computeCoefficients
 * rely on that match when they index basis images by mean patch. The 8-bit projection normalises
 * its patches and hands over to the float one, which sums dot products through innerProduct.
 */
#include "posekit/facefeatures/LinearTextureModel.h"

#include "posekit/facefeatures/detail/ModelStreamRefusal.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/image/ImageStreamIo.h"
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Normalize.h"

#include <QtCore/QDataStream>

namespace ov_ks_fsv2::image::ops::arithmetic {

double innerProduct(const ov::image::Image<ov::image::GRAY_32F>& src0,
                    const ov::geom::iRect2D& src0_roi,
                    const ov::image::Image<ov::image::GRAY_32F>& src1,
                    const ov::geom::iRect2D& src1_roi)
{
  OV_PRECONDITION(src0.rect().contains(src0_roi));
  OV_PRECONDITION(src1.rect().contains(src1_roi));
  OV_PRECONDITION(src0_roi.size() == src1_roi.size());
  double sum = 0.0;
  for (std::int32_t y = 0; y < src0_roi.rows(); ++y) {
    // The row pointer is fetched anew for each row, so the two images may differ in stride. The x
    // offset is added after the cast, so it counts floats and not bytes.
    const auto* a =
        reinterpret_cast<const float*>(src0.rowPointer(src0_roi.y() + y)) + src0_roi.x();
    const auto* b =
        reinterpret_cast<const float*>(src1.rowPointer(src1_roi.y() + y)) + src1_roi.x();
    for (std::int32_t x = 0; x < src0_roi.cols(); ++x)
      sum += static_cast<double>(a[x]) * static_cast<double>(b[x]);
  }
  return sum;
}

} // namespace ov_ks_fsv2::image::ops::arithmetic

namespace ov_ks_fsv2::kelp {

namespace {

using FloatImage = LinearTextureModel::FloatImage;
using FloatTexture = LinearTextureModel::FloatTexture;

// The least bytes one stored image takes: a float image its two 32-bit extents, a
// compressed block its two 16-bit extents, offset, scale and byte count.
constexpr std::uint32_t kPlainImageMinBytes = 8;
constexpr std::uint32_t kPackedImageMinBytes = 16;

// Reads one list: a 32-bit count before plain images, a 16-bit one before packed images. The count
// is first checked against the smallest possible image, so 100 packed images need at least 1600
// bytes left.
FloatTexture loadImageList(QDataStream& stream, unsigned bits)
{
  std::uint32_t count = 0;
  if (bits == 0) {
    ov::io::load(stream, count);
    ov::io::detail::requireStreamHolds(stream, count, kPlainImageMinBytes);
  } else {
    quint16 short_count = 0;
    ov::io::load(stream, short_count);
    count = short_count;
    ov::io::detail::requireStreamHolds(stream, count, kPackedImageMinBytes);
  }
  // Grown as the images arrive, so a device that cannot tell its size cannot make a
  // hostile count allocate ahead of the bytes.
  FloatTexture images;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto image = std::make_shared<FloatImage>();
    if (bits == 0)
      ov::io::readImageFromStream(stream, *image);
    else
      ov::io::readCompressedImageFromStream(bits, stream, *image);
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<FloatTexture> loadBases(QDataStream& stream, unsigned bits)
{
  std::uint32_t count = 0;
  if (bits == 0) {
    ov::io::load(stream, count);
    // Each basis is itself a list that opens with a 32-bit count, so K bases take at least 4 × K
    // bytes even when the lists are empty.
    ov::io::detail::requireStreamHolds(stream, count, 4);
  } else {
    quint16 short_count = 0;
    ov::io::load(stream, short_count);
    count = short_count;
    ov::io::detail::requireStreamHolds(stream, count, 2);
  }
  std::vector<FloatTexture> bases;
  for (std::uint32_t k = 0; k < count; ++k)
    bases.push_back(loadImageList(stream, bits));
  return bases;
}

// Every synthesis and projection pairs image j of each basis with mean image j.
bool consistent(const FloatTexture& mean, const std::vector<FloatTexture>& bases,
                const std::vector<float>& variances)
{
  for (const FloatTexture& basis : bases) {
    // The lengths are compared first because the loop below indexes the basis by mean patch.
    if (basis.size() != mean.size())
      return false;
    for (std::size_t j = 0; j < mean.size(); ++j)
      if (basis[j]->size() != mean[j]->size())
        return false;
  }
  return variances.size() == bases.size();
}

} // namespace

void LinearTextureModel::computeTexture(const Coefficients& coeff, FloatTexture& texture) const
{
  OV_PRECONDITION(coeff.size() <= _bases.size());
  texture.resize(_mean.size());
  FloatImage product;
  for (std::size_t j = 0; j < _mean.size(); ++j) {
    if (!texture[j])
      texture[j] = std::make_shared<FloatImage>();
    FloatImage& out = *texture[j];
    // Starting from the mean makes an empty coefficient vector yield the mean itself. With
    // coefficients (2, -1), a mean pixel of 0.1 and basis pixels of 0.3 and 0.2, the loop gives
    // 0.1 + 0.6 - 0.2 = 0.5.
    ov::image::ops::create::copyImageBase(*_mean[j], out);
    for (unsigned k = 0; k < coeff.size(); ++k) {
      const FloatImage& basis = *_bases[k][j];
      product.resize(basis.size());
      product.setImageTransformChain(basis.transformChain());
      ov::image::ops::arithmetic::mulC(basis, ov::vector::iVector2(0, 0), coeff[k], product,
                                       product.rect(), 0);
      ov::image::ops::arithmetic::add(product, ov::vector::iVector2(0, 0), out, out.rect());
    }
  }
}

LinearTextureModel::Coefficients
LinearTextureModel::computeCoefficients(const FloatTexture& texture, unsigned num_coeffs) const
{
  if (num_coeffs == 0)
    num_coeffs = numberOfBases();
  OV_PRECONDITION(texture.size() == _mean.size());
  OV_PRECONDITION(num_coeffs <= _bases.size());
  Coefficients result(num_coeffs);
  result.fill(0.0f);
  FloatImage difference;
  for (std::size_t i = 0; i < _mean.size(); ++i) {
    // The subtraction works in place, so it runs on a copy and leaves the caller's texture as it
    // was.
    ov::image::ops::create::copyImageBase(*texture[i], difference);
    ov::image::ops::arithmetic::sub(*_mean[i], ov::vector::iVector2(0, 0), difference,
                                    difference.rect());
    for (unsigned j = 0; j < num_coeffs; ++j) {
      const FloatImage& basis = *_bases[j][i];
      // The unqualified image namespace resolves to ov_ks_fsv2::image, not ov::image. Each patch
      // adds its share: dot products of 1.5 and -0.5 from two patches make a coefficient of 1.0.
      result[j] += static_cast<float>(
          image::ops::arithmetic::innerProduct(difference, difference.rect(), basis, basis.rect()));
    }
  }
  return result;
}

LinearTextureModel::Coefficients LinearTextureModel::computeCoefficients(const ByteTexture& texture,
                                                                         unsigned num_coeffs) const
{
  FloatTexture normalised;
  normalised.reserve(texture.size());
  for (const std::shared_ptr<ByteImage>& patch : texture) {
    auto image = std::make_shared<FloatImage>();
    ov::image::ops::stats::normalizeMeanStdDev(*patch, *image);
    normalised.push_back(std::move(image));
  }
  return computeCoefficients(normalised, num_coeffs);
}

void load(QDataStream& stream, LinearTextureModel& model)
{
  quint32 version = 0;
  ov::io::load(stream, version);
  unsigned bits = 0;
  // Only version 2 stores a width; a width of 0 selects the same plain image layout as version 1.
  if (version == 2) {
    quint8 width = 0;
    ov::io::load(stream, width);
    model._n_bits = width;
    bits = width;
  } else if (version != 1) {
    detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
  }
  model._mean = loadImageList(stream, bits);
  model._bases = loadBases(stream, bits);
  ov::io::load(stream, model._variances);
  // The trailing flag has to be consumed so that the stream stands just behind the record for the
  // next read.
  if (version == 1) {
    bool unused = false;
    ov::io::load(stream, unused);
  }
  // This check needs all three parts, so it runs last, when the model's members have already been
  // overwritten.
  if (!consistent(model._mean, model._bases, model._variances))
    detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
}

} // namespace ov_ks_fsv2::kelp
