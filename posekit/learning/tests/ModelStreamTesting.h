#pragma once
// Test helpers for the model streams of the learning layer: a writer that lays
// out streams byte by byte in the readers' formats (the system has no writer
// for most of them, and no original model file may be used), and a catcher for
// the load error.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/learning/WeakClassifierInterface.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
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

/// Reads `object` from all of `bytes` at a stream version with its inputFromStream, expecting
/// the read to take every byte, and returns it.
template <class T> T readObject(const QByteArray& bytes, T object, int version = kVersion11)
{
  QDataStream stream(bytes);
  stream.setVersion(version);
  object.inputFromStream(stream);
  EXPECT_TRUE(stream.atEnd());
  return object;
}

/// What a failed model read threw.
struct LoadFailure
{
  std::int32_t code = 0;
  std::string message;  ///< title ": " details
  std::string function; ///< where it was raised
};

/// Runs `read`, which must throw ov::exception::LoadException.
template <class F> LoadFailure loadFailureOf(F&& read)
{
  try {
    read();
  } catch (const ov::exception::LoadException& e) {
    return {e.code(), e.message().toStdString(),
            e.trace().empty() ? std::string() : e.trace().front().function.toStdString()};
  }
  ADD_FAILURE() << "no load error";
  return {};
}

/// The message of the load error for a status name.
inline std::string loadFailedMessage(const char* status)
{
  return std::string("File load failed: QDataStreamStatus : ") + status;
}

} // namespace ov::learning::test
