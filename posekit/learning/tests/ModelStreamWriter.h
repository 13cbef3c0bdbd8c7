#pragma once
// A writer of the learning layer's model streams for tests and benchmarks: it
// lays out streams value by value in the readers' formats (the system has no
// writer for most of them, and no original model file may be used). Free of
// GoogleTest, so benchmarks and fuzz seeds can use it too.

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace ov::learning::test {

/// Stream versions with 4-byte and with 8-byte floats.
inline constexpr int kVersion11 = QDataStream::Qt_4_5;
inline constexpr int kVersion12 = QDataStream::Qt_4_6;

/// Writes big-endian values at a stream version (which sets the width of floats); every
/// method returns the writer, so a stream reads as one chain in the order of its layout.
class ModelStreamWriter
{
public:
  explicit ModelStreamWriter(int version = kVersion11) : _stream(&_bytes, QIODevice::WriteOnly)
  {
    _stream.setVersion(version);
  }

  ModelStreamWriter& u32(quint32 v) { return put(v); }
  ModelStreamWriter& i16(qint16 v) { return put(v); }
  ModelStreamWriter& i8(qint8 v) { return put(v); }
  ModelStreamWriter& u8(quint8 v) { return put(v); }
  /// 4 bytes up to version 11, 8 from version 12.
  ModelStreamWriter& f32(float v) { return put(v); }
  ModelStreamWriter& f64(double v) { return put(v); }
  ModelStreamWriter& raw(std::initializer_list<std::uint8_t> bytes)
  {
    for (const std::uint8_t b : bytes)
      _stream << quint8{b};
    return *this;
  }
  ModelStreamWriter& raw(const std::vector<std::uint8_t>& bytes)
  {
    for (const std::uint8_t b : bytes)
      _stream << quint8{b};
    return *this;
  }

  /// The model stream header: magic, then the version word (this writer's version is unchanged).
  ModelStreamWriter& header(quint32 version) { return u32(0x88888888u).u32(version); }

  ModelStreamWriter& perceptron(float threshold, qint8 parity, float positive, float negative,
                                quint32 version = 1)
  {
    return u32(version).f32(threshold).i8(parity).f32(positive).f32(negative);
  }

  /// The weak-classifier header a strong classifier holds once before its members.
  ModelStreamWriter& weakHeader(qint8 type, quint32 version = 1) { return u32(version).i8(type); }

  /// A response-bin table stored raw: version 1 has no coding-bits byte, version 2 writes 0.
  ModelStreamWriter& binsRaw(float minimum, float maximum, const std::vector<float>& labels,
                             quint32 version = 2)
  {
    u32(version).f32(minimum).f32(maximum);
    if (version >= 2)
      u8(0);
    u32(static_cast<quint32>(labels.size()));
    for (const float label : labels)
      f32(label);
    return *this;
  }

  /// A response-bin table stored as n codes of `bits` bits, packed into `packed`.
  ModelStreamWriter& binsCoded(float minimum, float maximum, quint8 bits, quint32 n, float origin,
                               float range, const std::vector<std::uint8_t>& packed)
  {
    u32(2).f32(minimum).f32(maximum).u8(bits);
    u32(n).f32(origin).f32(range).u32(static_cast<quint32>(packed.size()));
    return raw(packed);
  }

  /// The start of a strong classifier: version, threshold and member count. The weak-classifier
  /// header (when n > 0) and the members with their weights follow.
  ModelStreamWriter& strong(float threshold, quint32 n, quint32 version = 1)
  {
    return u32(version).f32(threshold).u32(n);
  }

  /// A value of a rectangle feature's list at its bit width: 8 and 16 bits as the low bytes of
  /// v (two's complement), 32 bits as its bit pattern.
  ModelStreamWriter& coded(qint8 bits, std::int32_t v)
  {
    if (bits == 8)
      return i8(static_cast<qint8>(v));
    if (bits == 16)
      return i16(static_cast<qint16>(v));
    return u32(static_cast<quint32>(v));
  }

  /// A rectangle feature: version, rectangle record (version, type), the points at
  /// `point_bits` and the weights at `weight_bits`.
  ModelStreamWriter& rectangleFeature(qint8 type, const std::vector<std::pair<int, int>>& points,
                                      const std::vector<int>& weights, qint8 point_bits = 8,
                                      qint8 weight_bits = 8, quint32 version = 1,
                                      quint32 rectangle_version = 1)
  {
    u32(version).u32(rectangle_version).i8(type);
    i8(point_bits).u32(static_cast<quint32>(points.size()));
    for (const auto& [x, y] : points)
      coded(point_bits, x).coded(point_bits, y);
    i8(weight_bits).u32(static_cast<quint32>(weights.size()));
    for (const int w : weights)
      coded(weight_bits, w);
    return *this;
  }

  /// The start of a cascade stage: version and feature count. The features and the strong
  /// classifier follow.
  ModelStreamWriter& stage(quint32 features, quint32 version = 1)
  {
    return u32(version).u32(features);
  }

  /// The start of cascade data: version and stage count. The stages and cascadeGeometry follow.
  ModelStreamWriter& cascadeData(quint32 stages, quint32 version = 1)
  {
    return u32(version).u32(stages);
  }

  /// The end of cascade data: window columns and rows, object size, anchor, orientation.
  ModelStreamWriter& cascadeGeometry(quint32 columns, quint32 rows,
                                     std::pair<double, double> object_size = {0.1, 0.1},
                                     std::pair<double, double> anchor = {0.5, 0.5},
                                     std::initializer_list<double> orientation = {1, 0, 0, 0})
  {
    u32(columns).u32(rows);
    f64(object_size.first).f64(object_size.second).f64(anchor.first).f64(anchor.second);
    for (const double q : orientation)
      f64(q);
    return *this;
  }

  const QByteArray& bytes() const { return _bytes; }

private:
  template <class T> ModelStreamWriter& put(T v)
  {
    _stream << v;
    return *this;
  }

  QByteArray _bytes;
  QDataStream _stream;
};

} // namespace ov::learning::test
