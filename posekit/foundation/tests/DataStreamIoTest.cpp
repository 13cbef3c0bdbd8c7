/*
 * Checks the stream load and save functions: the bytes they write, the values they read back, and
 * the exception that follows a stream status other than Ok. A vector is stored as a 32-bit count
 * followed by its elements, which is why a corrupt count gets tests of its own. Failing vector
 * reads run against both a buffer and a sequential device, since a device that cannot tell its
 * size has to run out of bytes before a false count shows. Version and precision shape the stored
 * floats, so writer and reader have to agree on them.
 */
#include "posekit/foundation/DataStreamIo.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace data_stream_io_test {

using ov::exception::LoadException;
using ov::exception::SaveException;
using ov::io::load;
using ov::io::save;

// Taking ints lets callers write values such as 0xFF without a narrowing error; the cast keeps the
// low eight bits.
QByteArray bytes(std::initializer_list<int> b)
{
  QByteArray out;
  for (int x : b)
    out.append(static_cast<char>(x));
  return out;
}

using SequentialBuffer = ov::test::SequentialReadDevice;

TEST(DataStreamIo, StatusNames)
{
  struct Row
  {
    QDataStream::Status status;
    const char* name;
  } rows[] = {{QDataStream::Ok, "Ok"},
              {QDataStream::ReadPastEnd, "ReadPastEnd"},
              {QDataStream::ReadCorruptData, "ReadCorruptData"},
              {QDataStream::WriteFailed, "Unknown : 3"}};
  for (const auto& r : rows) {
    // A fresh stream per row is needed because setStatus has no effect once a status other than Ok
    // is set.
    QByteArray data;
    QDataStream stream(&data, QIODevice::ReadOnly);
    stream.setStatus(r.status);
    EXPECT_EQ(ov::io::qDataStreamStatusName(stream).toStdString(), r.name);
  }
  // No stream can hold a status beyond Qt's enumeration (storing one there is
  // undefined), so such a number is named through the numeric form.
  EXPECT_EQ(ov::io::detail::qDataStreamStatusName(17).toStdString(), "Unknown : 17");
  EXPECT_EQ(ov::io::detail::qDataStreamStatusName(2).toStdString(), "ReadCorruptData");
}

TEST(DataStreamIo, ReadPastEndThrowsLoadException)
{
  const QByteArray data = bytes({1, 2, 3});
  QDataStream stream(data);
  // Three bytes cannot fill a quint32. The 77 is there to show that the failed load overwrites the
  // variable, with 0.
  quint32 value = 77;
  try {
    load(stream, value);
    FAIL();
  } catch (const LoadException& e) {
    EXPECT_EQ(e.code(), 1102);
    EXPECT_EQ(e.message().toStdString(), "File load failed: QDataStreamStatus : ReadPastEnd");
    EXPECT_EQ(e.trace().at(0).function.toStdString(), "load");
    EXPECT_EQ(e.trace().at(0).file.toStdString(), "posekit/foundation/DataStreamIo.cpp");
  }
  EXPECT_EQ(value, 0u);
}

TEST(DataStreamIo, FailedStatusIsSticky)
{
  // The first four bytes would read as 5, so the status set beforehand is the sole reason the
  // first load fails.
  const QByteArray data = bytes({0, 0, 0, 5, 0, 0, 0, 6});
  QDataStream stream(data);
  stream.setStatus(QDataStream::ReadCorruptData);
  qint32 value = 0;
  try {
    load(stream, value);
    FAIL();
  } catch (const LoadException& e) {
    EXPECT_EQ(e.message().toStdString(), "File load failed: QDataStreamStatus : ReadCorruptData");
  }
  std::vector<quint8> vec;
  EXPECT_THROW(load(stream, vec), LoadException);
}

TEST(DataStreamIo, ValuesRoundTripInBigEndian)
{
  QByteArray data;
  {
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_5); // version 11, the model streams' version
    save(out, qint8(-2));
    save(out, quint8(200));
    save(out, qint16(-300));
    save(out, quint16(0x0102));
    save(out, qint32(-70000));
    save(out, quint32(0xDEADBEEF));
    save(out, 1.5f);
    save(out, -2.25);
  }
  ASSERT_EQ(data.size(), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8);
  // The three values before 0x0102 take 1 + 1 + 2 bytes, so it sits at offset 4, high byte first.
  EXPECT_EQ(data.mid(4, 2), bytes({1, 2}));

  QDataStream in(data);
  in.setVersion(QDataStream::Qt_4_5);
  qint8 a; quint8 b; qint16 c; quint16 d; qint32 e; quint32 f; float g; double h;
  load(in, a); load(in, b); load(in, c); load(in, d);
  load(in, e); load(in, f); load(in, g); load(in, h);
  EXPECT_EQ(a, -2); EXPECT_EQ(b, 200); EXPECT_EQ(c, -300); EXPECT_EQ(d, 0x0102);
  EXPECT_EQ(e, -70000); EXPECT_EQ(f, 0xDEADBEEFu); EXPECT_EQ(g, 1.5f); EXPECT_EQ(h, -2.25);
  EXPECT_TRUE(in.atEnd());
}

TEST(DataStreamIo, BoolReadsAnyNonZeroByteAsTrue)
{
  const QByteArray data = bytes({0, 1, 0x80});
  QDataStream stream(data);
  // The variable holds the opposite of the expected value before the first two loads and is reset
  // before the third, so a load that left it alone would fail the test.
  bool v = true;
  load(stream, v);
  EXPECT_FALSE(v);
  load(stream, v);
  EXPECT_TRUE(v);
  v = false;
  load(stream, v);
  EXPECT_TRUE(v);
}

// At Qt 4.5 the C++ type sets the stored size, 4 bytes for float and 8 for double, whatever the
// precision. From Qt 4.6 the precision sets it for both types, so a double stored in single
// precision takes 4 bytes. 0.75 and 0.5 are exact in either size and compare equal after the trip.
TEST(DataStreamIo, FloatingPointSizeFollowsVersionAndPrecision)
{
  struct Row
  {
    int version;
    QDataStream::FloatingPointPrecision precision;
    int float_bytes, double_bytes;
  } rows[] = {
      {QDataStream::Qt_4_5, QDataStream::SinglePrecision, 4, 8},
      {QDataStream::Qt_4_5, QDataStream::DoublePrecision, 4, 8},
      {QDataStream::Qt_4_6, QDataStream::DoublePrecision, 8, 8},
      {QDataStream::Qt_4_6, QDataStream::SinglePrecision, 4, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version * 10 + r.precision);
    QByteArray data;
    {
      QDataStream out(&data, QIODevice::WriteOnly);
      out.setVersion(r.version);
      out.setFloatingPointPrecision(r.precision);
      save(out, 0.75f);
      EXPECT_EQ(data.size(), r.float_bytes);
      save(out, 0.5);
      EXPECT_EQ(data.size(), r.float_bytes + r.double_bytes);
      EXPECT_EQ(ov::io::detail::storedSize<float>(out), static_cast<unsigned>(r.float_bytes));
      EXPECT_EQ(ov::io::detail::storedSize<double>(out), static_cast<unsigned>(r.double_bytes));
    }
    QDataStream in(data);
    in.setVersion(r.version);
    in.setFloatingPointPrecision(r.precision);
    float f = 0;
    double d = 0;
    load(in, f);
    load(in, d);
    EXPECT_EQ(f, 0.75f);
    EXPECT_EQ(d, 0.5);
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(DataStreamIo, VectorForms)
{
  QByteArray data;
  {
    QDataStream out(&data, QIODevice::WriteOnly);
    save(out, std::vector<quint8>{});
    EXPECT_EQ(data, bytes({0, 0, 0, 0}));
    save(out, std::vector<quint8>{7, 8, 9});
    save(out, std::vector<qint16>{-1, 2});
  }
  // 4 for the empty vector's count, 4 + 3 for three bytes, 4 + 2 x 2 for two shorts.
  EXPECT_EQ(data.size(), 4 + 7 + 8);
  QDataStream in(data);
  std::vector<quint8> empty = {1, 2};
  load(in, empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(in.device()->pos(), 4);
  // Starting with five elements shows that a load replaces the contents rather than adding to
  // them.
  std::vector<quint8> three = {42, 42, 42, 42, 42};
  load(in, three);
  EXPECT_EQ(three, (std::vector<quint8>{7, 8, 9}));
  std::vector<qint16> shorts;
  load(in, shorts);
  EXPECT_EQ(shorts, (std::vector<qint16>{-1, 2}));
}

// Whatever fails and whichever device the bytes come from, a failed vector read
// leaves the vector empty: a refused count, bytes that run out among the values
// (where a sequential device has already delivered some of them), a count that
// cannot be read at all. The vector starts longer than any count here, so a
// stale tail would show.
TEST(DataStreamIo, FailedVectorReadLeavesTheVectorEmpty)
{
  struct Row
  {
    const char* what;
    QByteArray data;
  } rows[] = {
      {"huge count", bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6})},
      {"count 5, four bytes follow", bytes({0, 0, 0, 5, 1, 2, 3, 4})},
      {"count cut short", bytes({0, 0})},
      {"no bytes at all", QByteArray()},
  };
  // The element argument serves to carry the type T to load. Device and buffer hold the same
  // bytes, and the stream is attached to one of them.
  const auto check = [](const QByteArray& data, bool sequential, auto element) {
    using T = decltype(element);
    SequentialBuffer device(data);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in;
    if (sequential)
      in.setDevice(&device);
    else
      in.setDevice(&buffer);
    std::vector<T> v(20, T{5});
    try {
      load(in, v);
      ADD_FAILURE() << "nothing thrown";
    } catch (const LoadException& e) {
      EXPECT_EQ(e.message().toStdString(), "File load failed: QDataStreamStatus : ReadPastEnd");
    }
    EXPECT_TRUE(v.empty()) << v.size() << " elements left";
    // The exception leaves the status in place, so later loads on this stream fail too.
    EXPECT_EQ(in.status(), QDataStream::ReadPastEnd);
  };
  for (const auto& r : rows) {
    for (const bool sequential : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (sequential ? ", sequential device" : ", buffer"));
      // Four bytes after a count of 5 are four of five quint8 values but just one qint32, so the
      // same row breaks off at different points.
      check(r.data, sequential, quint8{});
      check(r.data, sequential, qint32{});
    }
  }
}

TEST(DataStreamIo, VectorFromSequentialDeviceGrowsOnlyWithTheData)
{
  {
    // More elements than one chunk arrive intact.
    const std::uint32_t n = ov::io::detail::kVectorLoadChunk * 2 + 3;
    // Two full chunks and three more elements make the last chunk a partial one.
    QByteArray data;
    {
      QDataStream out(&data, QIODevice::WriteOnly);
      std::vector<quint16> values(n);
      for (std::uint32_t i = 0; i < n; ++i)
        values[i] = static_cast<quint16>(i * 7);
      save(out, values);
    }
    SequentialBuffer device(data);
    QDataStream in(&device);
    std::vector<quint16> v;
    load(in, v);
    ASSERT_EQ(v.size(), n);
    // The value wraps modulo 65536 in the cast here just as it did when the vector was filled.
    EXPECT_EQ(v[n - 1], static_cast<quint16>((n - 1) * 7));
  }
}

// The range check comes before the write: 255 is stored as one byte, 256 and -1 throw, and the
// data still holds that single byte afterwards.
TEST(DataStreamIo, SaveAsRefusesValuesThatDoNotFit)
{
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  ov::io::saveAs<quint8>(out, 255u);
  EXPECT_EQ(data, bytes({0xFF}));
  try {
    ov::io::saveAs<quint8>(out, 256u);
    FAIL();
  } catch (const boost::numeric::positive_overflow& e) {
    EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
  }
  EXPECT_THROW(ov::io::saveAs<quint8>(out, -1), boost::numeric::negative_overflow);
  EXPECT_EQ(data, bytes({0xFF}));
}

TEST(DataStreamIo, WriteFailureThrowsSaveException)
{
  QByteArray data;
  QBuffer buffer(&data);
  // Opening the buffer read-only makes the write fail. Qt then sets WriteFailed, number 3, which
  // the status naming prints as "Unknown : 3".
  buffer.open(QIODevice::ReadOnly);
  QDataStream out(&buffer);
  try {
    save(out, quint32(1));
    FAIL();
  } catch (const SaveException& e) {
    EXPECT_EQ(e.code(), 1103);
    EXPECT_EQ(e.message().toStdString(), "File save failed: QDataStreamStatus : Unknown : 3");
    EXPECT_EQ(e.trace().at(0).function.toStdString(), "save");
    EXPECT_EQ(e.trace().at(0).file.toStdString(), "posekit/foundation/DataStreamIo.cpp");
  }
}

} // namespace data_stream_io_test
