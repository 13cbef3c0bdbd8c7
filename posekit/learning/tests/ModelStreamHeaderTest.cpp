/*
 * Checks the two functions that read a model stream's header, a magic word and a version word, and
 * set the stream to that version. The version decides how the floats of the object that follows
 * are decoded, so the header must be read first, and some tests continue with a Perceptron to show
 * the effect. Where both setters run from one table, they must behave alike except for the
 * function name in their load errors.
 */
#include "posekit/learning/ModelStreamHeader.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <QtCore/QIODevice>

#include <gtest/gtest.h>

namespace model_stream_header_test {

using namespace ov::learning::test;

struct Setter
{
  // Qualified name that a load error must give as the place where it was raised.
  const char* function;
  void (*read)(QDataStream&);
};

const Setter kSetters[] = {
    {"ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion",
     &ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion},
    {"ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion",
     &ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion},
};

TEST(ModelStreamHeader, AppliesTheVersionToTheObjectThatFollows)
{
  // The perceptron's floats take 4 bytes only because the header set version 11.
  const QByteArray bytes =
      ModelStreamWriter().header(11).perceptron(0.25f, -1, 2.0f, -3.0f).bytes();
  // The header takes 8 bytes, big-endian: the magic, then 0x0B = 11.
  ASSERT_EQ(bytes.left(8), QByteArray::fromHex("888888880000000B"));
  for (const Setter& setter : kSetters) {
    SCOPED_TRACE(setter.function);
    QDataStream stream(bytes);
    // From version 12 on, floats are read as 8 bytes by default. If the setter left this newer
    // version in place, the 4-byte floats below would be misread and the stream would run out.
    stream.setVersion(QDataStream::Qt_5_15);
    setter.read(stream);
    EXPECT_EQ(stream.version(), 11);
    ov::learning::classifier::Perceptron p;
    p.inputFromStream(stream);
    EXPECT_EQ(p.threshold(), 0.25f);
    EXPECT_EQ(p.negativeLabel(), -3.0f);
    EXPECT_TRUE(stream.atEnd());
  }
}

TEST(ModelStreamHeader, AnyVersionWordIsAppliedAsItStands)
{
  // No range check takes place: 0 and 99 both end up as the stream's version with the status still
  // Ok.
  for (const quint32 version : {0u, 99u}) {
    SCOPED_TRACE(version);
    QDataStream stream(ModelStreamWriter().header(version).bytes());
    ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion(stream);
    EXPECT_EQ(stream.version(), static_cast<int>(version));
    EXPECT_EQ(stream.status(), QDataStream::Ok);
  }
}

TEST(ModelStreamHeader, MissingOrWrongMagicIsALoadErrorOfTheSetter)
{
  const struct
  {
    const char* what;
    QByteArray bytes;
    QDataStream::Status status;
    const char* name;
  } rows[] = {
      {"wrong magic", QByteArray::fromHex("888888870000000B"), QDataStream::ReadCorruptData,
       "ReadCorruptData"},
      {"three bytes", QByteArray::fromHex("888888"), QDataStream::ReadPastEnd, "ReadPastEnd"},
      {"empty", QByteArray(), QDataStream::ReadPastEnd, "ReadPastEnd"},
  };
  for (const Setter& setter : kSetters) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(setter.function) + ", " + r.what);
      QDataStream stream(r.bytes);
      // A version that none of the rows contains, so the last check can tell that a failed header
      // left it alone.
      stream.setVersion(QDataStream::Qt_4_0);
      const LoadFailure failure = loadFailureOf([&] { setter.read(stream); });
      EXPECT_EQ(failure.code, 1102);
      EXPECT_EQ(failure.message, loadFailedMessage(r.name));
      EXPECT_EQ(failure.function, setter.function);
      // With the wrong magic all eight bytes are there to read, so the corrupt status comes from
      // the setter, not from a short read.
      EXPECT_EQ(stream.status(), r.status);
      EXPECT_EQ(stream.version(), QDataStream::Qt_4_0);
    }
  }
}

TEST(ModelStreamHeader, TruncatedVersionWordLeavesTheNextCheckedReadToFail)
{
  // Seven bytes: the whole magic and three of the four version bytes.
  QDataStream stream(QByteArray::fromHex("88888888000000"));
  stream.setVersion(QDataStream::Qt_4_5);
  ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
  EXPECT_EQ(stream.status(), QDataStream::ReadPastEnd);
  // Qt yields 0 for an integer it cannot read in full, and the setter applies that 0 without
  // raising an error.
  EXPECT_EQ(stream.version(), 0);
  quint32 value = 0;
  // The stream keeps its failed status, so the next checked load reports it.
  EXPECT_EQ(loadFailureOf([&] { ov::io::load(stream, value); }).message,
            loadFailedMessage("ReadPastEnd"));
}

TEST(ModelStreamHeader, AnObjectOfAnUnsupportedVersionFailsBeforeReadingMore)
{
  QDataStream stream(ModelStreamWriter().header(11).perceptron(0.25f, 1, 1, -1, 2).bytes());
  ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
  ov::learning::classifier::Perceptron p;
  const LoadFailure failure = loadFailureOf([&] { p.inputFromStream(stream); });
  EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
  EXPECT_EQ(failure.function, "ov::learning::classifier::Perceptron::inputFromStream");
  // 8 header bytes and the object's 4-byte version word; the refusal comes before the threshold is
  // read, which therefore keeps its default of 0.
  EXPECT_EQ(stream.device()->pos(), 12);
  EXPECT_EQ(p.threshold(), 0.0f);
}

} // namespace model_stream_header_test
