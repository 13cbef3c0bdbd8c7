/*
 * Checks the perceptron, which turns a response into one of two labels by a threshold and a
 * parity, along with its binary and text forms and its equality. Tests that need chosen field
 * values lay out bytes with ModelStreamWriter and read them through readPerceptron, so
 * classification and equality also rest on the binary reader. The two forms fail differently: the
 * binary reader throws a load error, the text reader sets the stream's bad bit. The last test
 * covers the weak-classifier header, read by a free function.
 */
#include "posekit/learning/Perceptron.h"

#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <QtCore/QBuffer>
#include <QtCore/QIODevice>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace perceptron_test {

using ov::learning::classifier::Perceptron;
using namespace ov::learning::test;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

// The version must be the one the bytes were written at, since it sets the width of the floats;
// readObject also expects no bytes to be left over.
Perceptron readPerceptron(const QByteArray& bytes, int version = kVersion11)
{
  return readObject(bytes, Perceptron(), version);
}

QByteArray written(const Perceptron& p, int version)
{
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream.setVersion(version);
  p.outputToStream(stream);
  return bytes;
}

TEST(Perceptron, DefaultsAndClassification)
{
  const Perceptron fresh;
  EXPECT_EQ(fresh.threshold(), 0.0f);
  EXPECT_EQ(fresh.parity(), 1);
  EXPECT_EQ(fresh.positiveLabel(), 1.0f);
  EXPECT_EQ(fresh.negativeLabel(), -1.0f);
  EXPECT_EQ(fresh.classifierType(), weakclassifier::PERCEPTRON);

  const Perceptron plus =
      readPerceptron(ModelStreamWriter().perceptron(0.5f, 1, 0.7f, -0.3f).bytes());
  const Perceptron minus =
      readPerceptron(ModelStreamWriter().perceptron(0.5f, -1, 0.7f, -0.3f).bytes());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Parity 1 gives the positive label above the threshold, parity -1 below it. Both comparisons
  // are strict, so a response of exactly 0.5 is negative for either parity. NaN is neither above
  // nor below and so is negative as well; computing one parity as the opposite of the other would
  // break these rows.
  const struct
  {
    const Perceptron* p;
    float response;
    float expected;
  } rows[] = {
      {&plus, 0.5f, -0.3f}, {&plus, 0.50001f, 0.7f}, {&plus, nan, -0.3f},
      {&minus, 0.4f, 0.7f}, {&minus, 0.6f, -0.3f},   {&minus, 0.5f, -0.3f},
      {&minus, nan, -0.3f}, {&plus, -1e30f, -0.3f},  {&minus, -1e30f, 0.7f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "parity " << r.p->parity() << ", response " << r.response);
    EXPECT_EQ(r.p->classify(r.response), r.expected);
  }
}

TEST(Perceptron, DataStreamFormReadsAndWritesTheSameBytesAtEitherFloatWidth)
{
  // The version word (4) and the parity (1) keep their size while the three floats double: 4 + 1 +
  // 3*4 = 17 and 4 + 1 + 3*8 = 29.
  for (const auto& [version, size] : {std::pair{kVersion11, 17}, std::pair{kVersion12, 29}}) {
    SCOPED_TRACE(version);
    const QByteArray bytes =
        ModelStreamWriter(version).perceptron(-0.125f, -1, 0.7f, -0.3f).bytes();
    ASSERT_EQ(bytes.size(), size);
    const Perceptron p = readPerceptron(bytes, version);
    EXPECT_EQ(p.threshold(), -0.125f);
    EXPECT_EQ(p.parity(), -1);
    EXPECT_EQ(p.positiveLabel(), 0.7f);
    EXPECT_EQ(p.negativeLabel(), -0.3f);
    // A float widened to a double and narrowed again keeps its value, so the bytes match at the
    // wider form too.
    EXPECT_EQ(written(p, version), bytes);
    EXPECT_TRUE(readPerceptron(written(p, version), version).equals(p));
  }
}

TEST(Perceptron, RefusesParitiesAndVersionsItDoesNotKnow)
{
  const struct
  {
    const char* what;
    QByteArray bytes;
    qint64 read; // bytes taken before the refusal
  } rows[] = {
      {"parity 0x00", ModelStreamWriter().perceptron(0.5f, 0, 1, -1).bytes(), 9},
      {"parity 0x02", ModelStreamWriter().perceptron(0.5f, 2, 1, -1).bytes(), 9},
      {"version 2", ModelStreamWriter().perceptron(0.5f, 1, 1, -1, 2).bytes(), 4},
      {"version 0", ModelStreamWriter().perceptron(0.5f, 1, 1, -1, 0).bytes(), 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    QDataStream stream(r.bytes);
    stream.setVersion(kVersion11);
    Perceptron p;
    const LoadFailure failure = loadFailureOf([&] { p.inputFromStream(stream); });
    EXPECT_EQ(failure.code, 1102);
    EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
    EXPECT_EQ(failure.function, "ov::learning::classifier::Perceptron::inputFromStream");
    EXPECT_EQ(stream.status(), QDataStream::ReadCorruptData);
    // Each field is checked as soon as it is read: a bad version stops after its 4 bytes, a bad
    // parity after 4 + 4 + 1 = 9, with both labels still unread.
    EXPECT_EQ(stream.device()->pos(), r.read);
  }
}

TEST(Perceptron, AShortStreamLeavesTheFieldsReadSoFar)
{
  QByteArray bytes = ModelStreamWriter().perceptron(0.25f, -1, 0.7f, -0.3f).bytes();
  // Leaves 15 of 17 bytes, which cuts the negative label in half.
  bytes.chop(2);
  QDataStream stream(bytes);
  stream.setVersion(kVersion11);
  Perceptron p;
  EXPECT_EQ(loadFailureOf([&] { p.inputFromStream(stream); }).message,
            loadFailedMessage("ReadPastEnd"));
  EXPECT_EQ(p.threshold(), 0.25f);
  EXPECT_EQ(p.parity(), -1);
  EXPECT_EQ(p.positiveLabel(), 0.7f);
  // Neither the default -1 nor the written -0.3: Qt sets a float it cannot read in full to 0.
  // Fields are read straight into the object and are not rolled back, so an object whose read
  // failed holds a mixture.
  EXPECT_EQ(p.negativeLabel(), 0.0f);
}

TEST(Perceptron, EqualsComparesTypeAndEveryField)
{
  const Perceptron base =
      readPerceptron(ModelStreamWriter().perceptron(0.5f, 1, 0.7f, -0.3f).bytes());
  EXPECT_TRUE(
      base.equals(readPerceptron(ModelStreamWriter().perceptron(0.5f, 1, 0.7f, -0.3f).bytes())));
  // Each row differs from base in a single field, so a field left out of the comparison makes
  // exactly one row fail.
  for (const QByteArray& other : {ModelStreamWriter().perceptron(0.4f, 1, 0.7f, -0.3f).bytes(),
                                  ModelStreamWriter().perceptron(0.5f, -1, 0.7f, -0.3f).bytes(),
                                  ModelStreamWriter().perceptron(0.5f, 1, 0.6f, -0.3f).bytes(),
                                  ModelStreamWriter().perceptron(0.5f, 1, 0.7f, -0.2f).bytes()})
    EXPECT_FALSE(base.equals(readPerceptron(other)));
  // An object of another classifier type compares unequal instead of raising an error.
  EXPECT_FALSE(base.equals(ov::learning::classifier::ResponseBins(weakclassifier::MAP_BINS)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Perceptron with_nan = readPerceptron(ModelStreamWriter().perceptron(nan, 1, 1, -1).bytes());
  // NaN differs from itself, so not even the same object is equal; a shortcut on identical
  // addresses would change this.
  EXPECT_FALSE(with_nan.equals(with_nan));
}

TEST(Perceptron, TextFormHasNineSignificantDigitsAndReadsBackEqual)
{
  const Perceptron p =
      readPerceptron(ModelStreamWriter().perceptron(0.5f, -1, 0.7f, -0.3f).bytes());
  std::ostringstream out;
  // A caller's precision that would spoil the numbers if it were used. The writer has to set its
  // own nine digits and put the 3 back afterwards.
  out.precision(3);
  p.outputToStream(out);
  EXPECT_EQ(out.str(), "Threshold: 0.5\n"
                       "Parity: -1\n"
                       "Positive label: 0.699999988\n"
                       "Negative label: -0.300000012\n");
  EXPECT_EQ(out.precision(), 3);

  std::istringstream in(out.str());
  Perceptron back;
  back.inputFromStream(in);
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(back.equals(p));

  // Nine digits reproduce floats that six would not.
  const Perceptron odd =
      readPerceptron(ModelStreamWriter().perceptron(1.0f / 3.0f, 1, 123456.789f, -1e-7f).bytes());
  // With six digits the positive label would be written as 123457 and read back as a different
  // float.
  std::stringstream round;
  odd.outputToStream(round);
  Perceptron odd_back;
  odd_back.inputFromStream(round);
  EXPECT_TRUE(odd_back.equals(odd));
}

TEST(Perceptron, TextWithABadParitySetsTheBadBitAfterReplacingTheThreshold)
{
  // The lines are applied in order up to the bad one: the threshold is stored, the parity keeps
  // its default of 1, and the labels 5 and 6 are not taken over. The reader does not throw, so a
  // caller has to look at the stream's state.
  std::istringstream in("Threshold: 0.25\nParity: 2\nPositive label: 5\nNegative label: 6\n");
  Perceptron p;
  p.inputFromStream(in);
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(p.threshold(), 0.25f);
  EXPECT_EQ(p.parity(), 1);
  EXPECT_EQ(p.positiveLabel(), 1.0f);
  EXPECT_EQ(p.negativeLabel(), -1.0f);

  // A stream that is not good is left alone.
  std::istringstream done("Threshold: 0.25\n");
  // The end-of-file bit alone makes good() false while the text is still unread, so a reader
  // testing only for failure would go on and take 0.25.
  done.setstate(std::ios::eofbit);
  Perceptron untouched;
  untouched.inputFromStream(done);
  EXPECT_EQ(untouched.threshold(), 0.0f);
  EXPECT_FALSE(done.bad());
}

TEST(WeakClassifierHeader, TakesTheThreeTypesOnly)
{
  for (const qint8 type : {qint8{0}, qint8{1}, qint8{2}}) {
    SCOPED_TRACE(int{type});
    QDataStream stream(ModelStreamWriter().weakHeader(type).bytes());
    // Outside the accepted types 0 to 2, so an output that was not written is noticed.
    int got = -1;
    weakclassifier::load(stream, got);
    EXPECT_EQ(got, type);
  }
  // As a signed byte 0x80 is -128, so a check against the upper limit alone would let it pass.
  const struct
  {
    const char* what;
    QByteArray bytes;
  } refused[] = {
      {"type 0x03", ModelStreamWriter().weakHeader(3).bytes()},
      {"type 0x80", ModelStreamWriter().weakHeader(static_cast<qint8>(0x80)).bytes()},
      {"version 0", ModelStreamWriter().weakHeader(0, 0).bytes()},
      {"version 2", ModelStreamWriter().weakHeader(0, 2).bytes()},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    QDataStream stream(r.bytes);
    int got = -1;
    const LoadFailure failure = loadFailureOf([&] { weakclassifier::load(stream, got); });
    EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
    EXPECT_EQ(failure.function, "ov::learning::classifier::weakclassifier::load");
    // A refused header leaves the caller's variable as it was.
    EXPECT_EQ(got, -1);
  }
  // A valid version word with no type byte after it: the stream ends before there is a type to
  // check, so the error is a short read, not corrupt data.
  QDataStream short_stream(QByteArray::fromHex("00000001"));
  int got = -1;
  EXPECT_EQ(loadFailureOf([&] { weakclassifier::load(short_stream, got); }).message,
            loadFailedMessage("ReadPastEnd"));
}

} // namespace perceptron_test
