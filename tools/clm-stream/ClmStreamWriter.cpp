/*
 * Serialises face-model records into an in-memory byte array through a Qt data stream. The record
 * methods are built from the small scalar methods and return the writer, so calls chain and their
 * order is the order of the bytes. Image lists take one of two forms, chosen by the bit count:
 * zero gives plain float images with 32-bit counts, other values give packed fixed-point images
 * with 16-bit counts. The free function at the end walks a model struct in stream order, with
 * override fields that can replace the natural counts.
 */
#include "ClmStreamWriter.h"

#include "ModelStatistics.h"

#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/NbitsPacking.h"

#include <cstdint>

namespace posekit::clmstream {

// The stream writes straight into _bytes, which the class declares before _out so that it is
// already constructed here.
ModelStreamWriter::ModelStreamWriter() : _out(&_bytes, QIODevice::WriteOnly)
{
  // Later stream versions write a float at the stream's floating-point precision, double by
  // default; this one keeps f32 at 4 bytes.
  _out.setVersion(QDataStream::Qt_4_5);
}

ModelStreamWriter& ModelStreamWriter::u8(quint8 v)
{
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::u16(quint16 v)
{
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::u32(quint32 v)
{
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::f32(float v)
{
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::f64(double v)
{
  // Version 11 writes doubles at full width whatever the float precision.
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::boolean(bool v)
{
  _out << v;
  return *this;
}

ModelStreamWriter& ModelStreamWriter::raw(const QByteArray& bytes)
{
  // Raw writing adds no length prefix, unlike streaming a QByteArray with the << operator.
  _out.writeRawData(bytes.constData(), static_cast<int>(bytes.size()));
  return *this;
}

ModelStreamWriter& ModelStreamWriter::plainImage(const Patch& p)
{
  // No value count is stored, so p.values has to hold exactly cols times rows floats for a reader
  // to stay in step.
  u32(static_cast<quint32>(p.cols)).u32(static_cast<quint32>(p.rows));
  for (float v : p.values)
    f32(v);
  return *this;
}

ModelStreamWriter& ModelStreamWriter::packedCodes(unsigned bits, int cols, int rows,
                                                  float offset, float scale,
                                                  const std::vector<int>& codes, long n_bytes)
{
  const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, codes);
  u16(static_cast<quint16>(cols)).u16(static_cast<quint16>(rows)).f32(offset).f32(scale);
  // The stored count and the bytes that follow always agree, even when overridden. With 6 packed
  // bytes, n_bytes = 4 writes the first four, and n_bytes = 8 writes all six and two zeros.
  const std::size_t n = n_bytes < 0 ? packed.size() : static_cast<std::size_t>(n_bytes);
  u32(static_cast<quint32>(n));
  for (std::size_t i = 0; i < n; ++i)
    u8(i < packed.size() ? packed[i] : 0);
  return *this;
}

ModelStreamWriter& ModelStreamWriter::packedImage(unsigned bits, const Patch& p)
{
  std::vector<int> codes;
  float origin = 0;
  float range = 0;
  ov::stats::detail::encodeFixedPointPreserveMaxAbs(bits, p.values, codes, origin, range);
  return packedCodes(bits, p.cols, p.rows, origin, range, codes);
}

ModelStreamWriter& ModelStreamWriter::textureRecord(quint32 version, unsigned bits,
                                                    const Texture& mean,
                                                    const std::vector<Texture>& bases,
                                                    const std::vector<float>& variances)
{
  // Only version 2 names its bit count, so the caller must pair the arguments: writeClm uses
  // version 1 with 0 bits and version 2 with packed images.
  u32(version);
  if (version == 2)
    u8(static_cast<quint8>(bits));
  imageList(bits, mean);
  if (bits == 0)
    u32(static_cast<quint32>(bases.size()));
  else
    u16(static_cast<quint16>(bases.size()));
  for (const Texture& basis : bases)
    imageList(bits, basis);
  floats(variances);
  if (version == 1)
    boolean(true);
  return *this;
}

ModelStreamWriter& ModelStreamWriter::shapeRecord(const std::vector<Point>& mean,
                                                  const std::vector<std::vector<Point>>& bases,
                                                  const std::vector<float>& variances)
{
  u32(1);
  points(mean);
  u32(static_cast<quint32>(bases.size()));
  for (const auto& basis : bases)
    points(basis);
  return floats(variances);
}

ModelStreamWriter& ModelStreamWriter::shapeRecordD(const std::vector<PointD>& mean,
                                                   const std::vector<std::vector<PointD>>& bases,
                                                   const std::vector<double>& variances)
{
  const auto shape = [](const std::vector<PointD>& points) {
    modelstatistics::Shape s;
    s.reserve(points.size());
    for (const PointD& p : points)
      s.emplace_back(p[0], p[1]);
    return s;
  };
  std::vector<modelstatistics::Shape> shapes;
  shapes.reserve(bases.size());
  for (const auto& basis : bases)
    shapes.push_back(shape(basis));
  // This stream's format writes doubles at full width, as that record has them.
  modelstatistics::writeShapeModel(_out, shape(mean), shapes, variances);
  return *this;
}

ModelStreamWriter& ModelStreamWriter::floats(const std::vector<float>& values)
{
  u32(static_cast<quint32>(values.size()));
  for (float v : values)
    f32(v);
  return *this;
}

ModelStreamWriter& ModelStreamWriter::points(const std::vector<Point>& pts)
{
  u32(static_cast<quint32>(pts.size()));
  for (const Point& p : pts)
    f32(p[0]).f32(p[1]);
  return *this;
}

void ModelStreamWriter::imageList(unsigned bits, const Texture& images)
{
  if (bits == 0)
    u32(static_cast<quint32>(images.size()));
  else
    u16(static_cast<quint16>(images.size()));
  for (const Patch& p : images) {
    if (bits == 0)
      plainImage(p);
    else
      packedImage(bits, p);
  }
}

QByteArray writeClm(const ClmModel& m, unsigned texture_bits)
{
  ModelStreamWriter w;
  w.u32(1);
  // The model's patch count and the list length are written separately, and the loop follows the
  // list length. With n_patches 5 and stored_patch_count 3 the stream holds 5, 3 and three
  // records.
  const int patches = m.stored_patch_count < 0 ? m.n_patches : m.stored_patch_count;
  w.u32(static_cast<quint32>(m.n_patches)).u32(static_cast<quint32>(patches));
  for (int i = 0; i < patches; ++i)
    w.u32(static_cast<quint32>(m.patch_cols))
        .u32(static_cast<quint32>(m.patch_rows))
        .u32(static_cast<quint32>(m.anchor_x))
        .u32(static_cast<quint32>(m.anchor_y));
  w.f32(m.reference_scale)
      .u32(static_cast<quint32>(m.reference_cols))
      .u32(static_cast<quint32>(m.reference_rows))
      .f32(m.centre_x)
      .f32(m.centre_y);
  w.u32(static_cast<quint32>(m.n_shape)).u32(static_cast<quint32>(m.n_texture));
  // When the flag is false the weights are left out entirely, without even a zero count.
  w.boolean(m.has_shape_weights);
  if (m.has_shape_weights)
    w.floats(m.shape_weights);
  w.f32(m.regularisation_weight);
  w.shapeRecord(m.shape_mean, m.shape_bases, m.shape_variances);
  w.textureRecord(texture_bits == 0 ? 1 : 2, texture_bits, m.texture_mean, m.texture_bases,
                  m.texture_variances);
  w.u32(static_cast<quint32>(m.n_combined));
  // By default 4 shape and 6 texture modes with 5 combined ones give a 10 x 5 matrix, so 50 floats
  // follow the two sizes.
  const int rows = m.stored_matrix_rows < 0 ? m.n_shape + m.n_texture : m.stored_matrix_rows;
  const int cols = m.stored_matrix_cols < 0 ? m.n_combined : m.stored_matrix_cols;
  w.u32(static_cast<quint32>(rows)).u32(static_cast<quint32>(cols));
  // Values are taken in flat order: overridden sizes cut the list short or pad it with zeros, so
  // the floats written still match the stored sizes.
  for (int i = 0; i < rows * cols; ++i)
    w.f32(i < static_cast<int>(m.combined.size()) ? m.combined[static_cast<std::size_t>(i)] : 0.0f);
  w.floats(m.combined_variances);
  return w.bytes();
}

} // namespace posekit::clmstream
