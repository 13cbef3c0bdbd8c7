/*
 * Drives bin tables through lookup, binary streams and text, and pins down what a failed read
 * leaves behind. Byte tables are put together field by field with ModelStreamWriter, turned into
 * objects by readBins, probed with computeBinIndex and classify, and turned back into bytes by
 * written. The expected bins follow position = (response - offset) * scale, with scale = n / (max
 * - min), cut to a whole number and clamped to 0..n-1. A binary table refused for its contents
 * leaves the object as it was, while an unusable range is noticed after the fields have been
 * stored.
 */
#include "posekit/learning/ResponseBins.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <QtCore/QIODevice>
#include <boost/math/policies/error_handling.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace response_bins_test {

using ov::learning::classifier::ResponseBins;
using namespace ov::learning::test;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

// The mode is not part of the bytes, so the object gets it before it is filled: the same bytes
// read with MAP_BINS give a table unequal to the CONFIDENCE_BINS one.
ResponseBins readBins(const QByteArray& bytes, int version = kVersion11,
                      int mode = weakclassifier::CONFIDENCE_BINS)
{
  return readObject(bytes, ResponseBins(mode), version);
}

QByteArray written(const ResponseBins& b, int version = kVersion11)
{
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  // The version decides how Qt encodes floats, so it must be set before the first write and match
  // the version used to read the bytes back.
  stream.setVersion(version);
  b.outputToStream(stream);
  return bytes;
}

// Turns a precondition failure into its message so that tests can compare the exact text.
// Exceptions of other types pass through and fail the calling test.
std::string preconditionOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const ov::debug::detail::PreconditionException& e) {
    return e.message().toStdString();
  }
  // Returned when f ran to its end. It is no real message, so a test can also compare against it
  // to say "some precondition failed" without naming which.
  return "(no precondition failure)";
}

// A new table has offset 0 and scale 128 / (1 - 0) = 128. Both bin modes share these defaults, and
// a mode that is not a bin mode is refused by the constructor.
TEST(ResponseBins, NewObjectsMapTheUnitRangeOnto128ZeroLabels)
{
  for (const int mode : {weakclassifier::CONFIDENCE_BINS, weakclassifier::MAP_BINS}) {
    SCOPED_TRACE(mode);
    const ResponseBins b(mode);
    EXPECT_EQ(b.classifierType(), mode);
    EXPECT_EQ(b.binOffset(), 0.0f);
    EXPECT_EQ(b.binScale(), 128.0f);
    EXPECT_EQ(b.minResponse(), 0.0f);
    EXPECT_EQ(b.maxResponse(), 1.0f);
    EXPECT_EQ(b.codingBits(), 0);
    EXPECT_EQ(b.binLabels(), std::vector<float>(128, 0.0f));
    // Positions are response * 128: 0.5 gives 64 and 0.999 gives 127.87, cut to 127. The response
    // 1.0 gives 128, one past the last bin, and is clamped to 127 like 7.0 (896); -0.2 gives -25.6
    // and is clamped to 0.
    const std::pair<float, unsigned> rows[] = {{0.5f, 64},  {0.999f, 127}, {1.0f, 127},
                                               {7.0f, 127}, {-0.2f, 0},    {0.0f, 0}};
    for (const auto& [response, bin] : rows) {
      EXPECT_EQ(b.computeBinIndex(response), bin) << response;
      EXPECT_EQ(b.classify(response), 0.0f);
    }
  }
  EXPECT_THROW(ResponseBins(weakclassifier::PERCEPTRON), ov::debug::detail::PreconditionException);
}

TEST(ResponseBins, BinsOfReadTables)
{
  // Four labels over 0..1 give scale 4, so a bin is 0.25 wide and owns its lower edge: 0.24 is at
  // 0.96, bin 0, and 0.25 is at 1.0, bin 1.
  const ResponseBins unit = readBins(ModelStreamWriter().binsRaw(0, 1, {10, 11, 12, 13}).bytes());
  // Ten labels over -1..1 give offset -1 and scale 5: 0.0 lands at position 5 and 0.95 at 9.75,
  // bin 9. The response -1.05 lies below the range at -0.25 and still gets bin 0.
  const ResponseBins wide =
      readBins(ModelStreamWriter().binsRaw(-1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).bytes());
  // A minimum above the maximum is accepted and turns the table round: the scale is 2 / (0 - 1) =
  // -2, so 0.9 is at 0.2 (bin 0), 0.4 at 1.2 (bin 1), and -3.0 at 8, clamped to bin 1.
  const ResponseBins reversed = readBins(ModelStreamWriter().binsRaw(1, 0, {10, 11}).bytes());
  EXPECT_EQ(reversed.binScale(), -2.0f);
  const struct
  {
    const ResponseBins* b;
    float response;
    unsigned bin;
  } rows[] = {
      {&unit, 0.24f, 0},    {&unit, 0.25f, 1},    {&unit, 0.75f, 3},     {&unit, 1.0f, 3},
      {&wide, -0.95f, 0},   {&wide, -1.05f, 0},   {&wide, 0.0f, 5},      {&wide, 0.95f, 9},
      {&reversed, 0.9f, 0}, {&reversed, 0.4f, 1}, {&reversed, -3.0f, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "offset " << r.b->binOffset() << ", response " << r.response);
    EXPECT_EQ(r.b->computeBinIndex(r.response), r.bin);
    // The labels differ within a table, so this ties classify to the very bin that computeBinIndex
    // reports.
    EXPECT_EQ(r.b->classify(r.response), r.b->binLabels()[r.bin]);
  }
}

// Clamping comes after the conversion to int, so a position that int cannot hold is an error and
// not the first or last bin. Callers of classify must expect this exception for NaN, infinities
// and huge responses.
TEST(ResponseBins, PositionsOutsideTheIntRangeRaiseBoostsRoundingError)
{
  const ResponseBins b(weakclassifier::MAP_BINS);
  const float inf = std::numeric_limits<float>::infinity();
  // Scale 128: 2^24 is the position 2^31 itself, which Boost's own check lets through.
  for (const float response :
       {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 16777216.0f, 1e10f, -1e10f}) {
    SCOPED_TRACE(response);
    try {
      b.classify(response);
      ADD_FAILURE() << "no rounding error";
    } catch (const boost::math::rounding_error& e) {
      EXPECT_NE(std::string(e.what()).find("can not be represented in the target integer type."),
                std::string::npos)
          << e.what();
    }
  }
  // The largest float below 2^24 gives 16777215 * 128 = 2147483520, which still fits an int and is
  // clamped to 127. On the negative side -2^24 * 128 is exactly -2^31, the smallest int, so it
  // passes and becomes bin 0.
  EXPECT_EQ(b.computeBinIndex(16777215.0f), 127u);
  EXPECT_EQ(b.computeBinIndex(-16777216.0f), 0u);
}

// Versions 1 and 2 are both readable. Version 2 adds a byte with the coding width, where 0 stands
// for raw floats and another value for packed signed codes.
TEST(ResponseBins, StreamVersionsAndTheirTables)
{
  const std::vector<float> labels = {0.5f, -1.0f, 0.25f};
  const struct
  {
    const char* what;
    QByteArray bytes;
    int bits;
    std::vector<float> labels;
  } rows[] = {
      {"version 1: no coding byte, raw", ModelStreamWriter().binsRaw(-1, 2, labels, 1).bytes(), 0,
       labels},
      {"version 2, raw", ModelStreamWriter().binsRaw(-1, 2, labels, 2).bytes(), 0, labels},
      {"version 2, 3-bit codes 3 0 2",
       ModelStreamWriter().binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0x00}).bytes(),
       3,
       {0.5f, -1.0f, 0.0f}},
      {"version 2, 8-bit codes 0 -127",
       ModelStreamWriter().binsCoded(-1, 2, 8, 2, 2.0f, 2.5f, {0x00, 0x81}).bytes(),
       8,
       {2.0f, -0.5f}},
      {"extra packed bytes are ignored",
       ModelStreamWriter().binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0x00, 0xFF}).bytes(),
       3,
       {0.5f, -1.0f, 0.0f}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const ResponseBins b = readBins(r.bytes);
    EXPECT_EQ(b.minResponse(), -1.0f);
    EXPECT_EQ(b.maxResponse(), 2.0f);
    EXPECT_EQ(b.codingBits(), r.bits);
    EXPECT_EQ(b.binLabels(), r.labels);
    EXPECT_EQ(b.binOffset(), -1.0f);
    // The range is 3 wide in these rows, so three labels give scale 1 and two labels give 2/3. The
    // scale comes from the label count and is not stored in the stream.
    EXPECT_EQ(b.binScale(), static_cast<float>(r.labels.size()) / 3.0f);
  }

  // An unknown version is refused before the rest is looked at: the position stays at 4, just
  // behind the version word.
  QDataStream v3(ModelStreamWriter().binsRaw(-1, 2, labels, 3).bytes());
  v3.setVersion(kVersion11);
  ResponseBins b(weakclassifier::CONFIDENCE_BINS);
  const LoadFailure failure = loadFailureOf([&] { b.inputFromStream(v3); });
  EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
  EXPECT_EQ(failure.function, "ov::learning::classifier::ResponseBins::inputFromStream");
  EXPECT_EQ(v3.device()->pos(), 4);
}

// Writing uses version 2 whichever version was read, and keeps the coding width of the table. The
// round trip is run under two stream versions because the bytes of the floats depend on them.
TEST(ResponseBins, WritesVersion2AndReadsBackWhatItWrote)
{
  for (const int version : {kVersion11, kVersion12}) {
    SCOPED_TRACE(version);
    // Raw: the labels themselves, whatever version they were read from.
    const QByteArray v1 =
        ModelStreamWriter(version).binsRaw(-1, 2, {0.1f, -7.5f, 3.25f}, 1).bytes();
    const ResponseBins raw = readBins(v1, version);
    const QByteArray raw_out = written(raw, version);
    EXPECT_EQ(raw_out, ModelStreamWriter(version).binsRaw(-1, 2, {0.1f, -7.5f, 3.25f}, 2).bytes());
    EXPECT_TRUE(readBins(raw_out, version).equals(raw));

    // Coded: the decoded values, and the same bytes again for the worked examples.
    for (const QByteArray& coded :
         {ModelStreamWriter(version).binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0x00}).bytes(),
          ModelStreamWriter(version).binsCoded(0, 4, 8, 2, 2.0f, 2.5f, {0x00, 0x81}).bytes()}) {
      const ResponseBins b = readBins(coded, version);
      EXPECT_EQ(written(b, version), coded);
      EXPECT_TRUE(readBins(written(b, version), version).equals(b));
    }
  }

  // A wider coded table is written coded with its own width: what reads back is its labels
  // coded and decoded again (not always bit for bit the labels themselves).
  std::vector<float> labels;
  for (int i = 0; i < 40; ++i)
    labels.push_back(std::sin(static_cast<float>(i)) * 3.0f);
  std::vector<int> codes;
  float origin = 0, range = 0;
  // Codes the labels in 12 bits and fills in codes, origin and range, the parts that go into the
  // hand-made stream below.
  ov::stats::detail::encodeFixedPointPreserveMaxAbs(12, labels, codes, origin, range);
  const ResponseBins coded =
      readBins(ModelStreamWriter()
                   .binsCoded(-1, 2, 12, 40, origin, range, ov::tools::detail::nbitsPack(12, codes))
                   .bytes());
  // Repeats what writing does, starting from the decoded labels and not from the original sines.
  // The expected values therefore include the rounding of the second pass and can be compared
  // exactly.
  ov::stats::detail::encodeFixedPointPreserveMaxAbs(12, coded.binLabels(), codes, origin, range);
  std::vector<float> expected(codes.size());
  ov::stats::detail::decodeFixedPointPreserveMaxAbs(12, codes, origin, range, expected.begin());
  const ResponseBins again = readBins(written(coded));
  EXPECT_EQ(again.codingBits(), 12);
  EXPECT_EQ(again.binLabels(), expected);
  // The largest 12-bit signed code is 2047, so one code step is range / 2047. The two passes of
  // coding together may move a label by at most two such steps.
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_NEAR(again.binLabels()[i], labels[i], 2 * range / 2047.0f) << i;
}

// A table must have at least one label and enough packed bytes for its codes. Counts that
// contradict the data give ReadCorruptData, and data that stops early gives ReadPastEnd.
TEST(ResponseBins, RefusesTablesWithoutLabelsOrWithoutTheirCodes)
{
  const struct
  {
    const char* what;
    QByteArray bytes;
    const char* status;
  } rows[] = {
      {"raw, n = 0", ModelStreamWriter().binsRaw(0, 1, {}).bytes(), "ReadCorruptData"},
      {"coded, n = 0", ModelStreamWriter().binsCoded(0, 1, 3, 0, 0, 1, {}).bytes(),
       "ReadCorruptData"},
      {"3 codes of 3 bits in 1 byte",
       ModelStreamWriter().binsCoded(0, 1, 3, 3, -1, 1.5f, {0x61}).bytes(), "ReadCorruptData"},
      {"2^32 - 1 codes in 2 bytes",
       ModelStreamWriter().binsCoded(0, 1, 24, 0xFFFFFFFFu, -1, 1.5f, {0x61, 0}).bytes(),
       "ReadCorruptData"},
      {"2^32 - 1 raw labels announced",
       ModelStreamWriter().u32(2).f32(0).f32(1).u8(0).u32(0xFFFFFFFFu).f32(1).bytes(),
       "ReadPastEnd"},
      {"2^32 - 1 packed bytes announced",
       ModelStreamWriter().u32(2).f32(0).f32(1).u8(8).u32(4).f32(0).f32(1).u32(0xFFFFFFFFu).bytes(),
       "ReadPastEnd"},
  };
  // The rows run a second time on a sequential device, which has no fixed size to check an
  // announced count against. The outcome has to be the same there.
  for (const bool sequential : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << (sequential ? ", sequential device" : ""));
      // Declared before the stream because the stream does not own a device passed to setDevice;
      // this order lets the device outlive it.
      ov::test::SequentialReadDevice device(r.bytes);
      QDataStream stream(r.bytes);
      if (sequential)
        stream.setDevice(&device);
      stream.setVersion(kVersion11);
      ResponseBins b(weakclassifier::MAP_BINS);
      EXPECT_EQ(loadFailureOf([&] { b.inputFromStream(stream); }).message,
                loadFailedMessage(r.status));
      // The 128 zero labels of a new object are still there, so nothing was stored before the
      // table was accepted.
      EXPECT_EQ(b.binLabels(), std::vector<float>(128, 0.0f));
      EXPECT_EQ(b.classify(0.5f), 0.0f);
    }
  }
}

// Widths outside the supported range are stopped by the helpers the reader calls, and the first
// trace entry tells which one: widths 1, 33 and 255 fail in the unpacker, while 25 and 32 unpack
// and then fail in the decoder.
TEST(ResponseBins, CodingWidthsKeepTheUnpackerAndDecoderChecks)
{
  for (const quint8 bits : {quint8{1}, quint8{25}, quint8{32}, quint8{33}, quint8{255}}) {
    SCOPED_TRACE(int{bits});
    // A count far beyond the bytes: a width nobody can unpack must not size anything from it.
    const quint32 n = bits > 32 ? 0xFFFFFFFFu : 2u;
    // Eight bytes hold two codes of even 32 bits, so for the widths up to 32 a shortage of data
    // cannot be the cause of the failure.
    QDataStream stream(
        ModelStreamWriter().binsCoded(0, 1, bits, n, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}).bytes());
    stream.setVersion(kVersion11);
    ResponseBins b(weakclassifier::MAP_BINS);
    try {
      b.inputFromStream(stream);
      ADD_FAILURE() << "accepted";
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_EQ(e.message().toStdString(),
                "An internal error has occured: Checkcondition failed: false");
      const std::string where = e.trace().front().function.toStdString();
      EXPECT_NE(
          where.find(bits > 24 && bits <= 32 ? "decodeFixedPointPreserveMaxAbs" : "nbitsUnpack"),
          std::string::npos)
          << where;
    }
  }
}

TEST(ResponseBins, AStoredRangeTooSmallFailsTheMappingAfterTheFieldsAreReplaced)
{
  QDataStream stream(ModelStreamWriter().binsRaw(0.5f, 0.5f, {1, 2}).bytes());
  stream.setVersion(kVersion11);
  ResponseBins b(weakclassifier::CONFIDENCE_BINS);
  // Minimum and maximum are both 0.5, so the range is 0 and n / range has no value. The mapping is
  // computed last, which is why the checks below find the new fields in place.
  EXPECT_EQ(preconditionOf([&] { b.inputFromStream(stream); }),
            "An internal error has occured: Precondition failed: math::abs(range) > "
            "std::numeric_limits<float>::epsilon()");
  EXPECT_EQ(b.minResponse(), 0.5f);
  EXPECT_EQ(b.maxResponse(), 0.5f);
  EXPECT_EQ(b.binLabels(), (std::vector<float>{1, 2}));
  // The mapping stays the one of before, over a table it still clamps to.
  EXPECT_EQ(b.binScale(), 128.0f);
  // The old scale puts 0.9 at 115.2, far past the two new labels. Clamping uses the present label
  // count, so the result is the last label, 2, and not a read beyond the table.
  EXPECT_EQ(b.classify(0.9f), 2.0f);

  // The range must exceed epsilon, about 1.19e-7. In float, 1 + 1e-7 rounds to 1 + epsilon, a
  // range equal to the limit and so refused; 1 + 4e-7 rounds to three epsilons above 1 and passes.
  ResponseBins c(weakclassifier::CONFIDENCE_BINS);
  EXPECT_NE(preconditionOf([&] { c.computeBinMapping(1.0f, 1.0f + 1e-7f); }),
            "(no precondition failure)");
  c.computeBinMapping(1.0f, 1.0f + 4e-7f);
}

// Each unequal case departs from the base table in mode, coding, maximum, label count or class.
// The coded one decodes to the same three labels, so its coding width alone makes it unequal.
TEST(ResponseBins, EqualsComparesModeMappingCodingAndLabels)
{
  const QByteArray raw = ModelStreamWriter().binsRaw(-1, 2, {0.5f, -1.0f, 0.0f}).bytes();
  const QByteArray coded =
      ModelStreamWriter().binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0}).bytes();
  const ResponseBins base = readBins(raw);
  EXPECT_TRUE(base.equals(readBins(raw)));
  EXPECT_FALSE(base.equals(readBins(raw, kVersion11, weakclassifier::MAP_BINS)));
  EXPECT_FALSE(base.equals(readBins(coded))) << "same labels, coded";
  EXPECT_FALSE(
      base.equals(readBins(ModelStreamWriter().binsRaw(-1, 3, {0.5f, -1.0f, 0.0f}).bytes())));
  EXPECT_FALSE(base.equals(readBins(ModelStreamWriter().binsRaw(-1, 2, {0.5f, -1.0f}).bytes())));
  EXPECT_FALSE(base.equals(ov::learning::classifier::Perceptron()));
}

TEST(ResponseBins, TextFormReadsBackEqual)
{
  const ResponseBins b = readBins(ModelStreamWriter().binsRaw(-1, 2, {0.7f, -0.3f, 1e-8f}).bytes());
  std::ostringstream out;
  b.outputToStream(out);
  // Nine significant digits are enough to get the same float back, which is why 0.7f appears as
  // 0.699999988 and the exact comparison below can hold.
  EXPECT_EQ(out.str(), "Min response: -1\n"
                       "Max response: 2\n"
                       "Num bins: 3\n"
                       "Bin classification labels: \n"
                       "0.699999988 -0.300000012 9.99999994e-09 \n");
  std::istringstream in(out.str());
  ResponseBins back(weakclassifier::CONFIDENCE_BINS);
  back.inputFromStream(in);
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(back.equals(b));

  // A coded table is written as its labels and reads back raw.
  const ResponseBins coded =
      readBins(ModelStreamWriter().binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0}).bytes());
  std::stringstream text;
  coded.outputToStream(text);
  ResponseBins raw(weakclassifier::CONFIDENCE_BINS);
  raw.inputFromStream(text);
  EXPECT_EQ(raw.codingBits(), 0);
  EXPECT_EQ(raw.binLabels(), coded.binLabels());
}

// The text reader reports through the stream state and does not throw. Contents it refuses set
// badbit; text that ends early or does not fit sets failbit without it.
TEST(ResponseBins, RefusedOrIncompleteTextChangesNothing)
{
  const struct
  {
    const char* what;
    const char* text;
    // fail() is true for badbit as well as failbit, so bad() is what tells refused contents from
    // incomplete ones.
    bool bad;
  } rows[] = {
      {"min equal to max",
       "Min response: 0.5\nMax response: 0.5\nNum bins: 2\n"
       "Bin classification labels: \n1 2 \n",
       true},
      {"no bins",
       "Min response: 0\nMax response: 1\nNum bins: 0\n"
       "Bin classification labels: \n\n",
       true},
      {"no bin count", "Min response: 0\nMax response: 1\nNum bins: x\n", true},
      {"fewer labels than bins",
       "Min response: 0\nMax response: 1\nNum bins: 3\n"
       "Bin classification labels: \n1 2 \n",
       false},
      {"a count the text does not back",
       "Min response: 0\nMax response: 1\n"
       "Num bins: 4000000000\nBin classification labels: \n1 \n",
       false},
      {"heading longer than its buffer",
       "Min response: 0\nMax response: 1\nNum bins: 1\n"
       "Bin classification labels, all of them: \n1 \n",
       false},
  };
  const ResponseBins fresh(weakclassifier::CONFIDENCE_BINS);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::istringstream in(r.text);
    ResponseBins b(weakclassifier::CONFIDENCE_BINS);
    b.inputFromStream(in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.bad(), r.bad);
    // Compared with an untouched object, so minimum, maximum and labels must be kept even when
    // they were parsed before the failure.
    EXPECT_TRUE(b.equals(fresh));
  }
}

} // namespace response_bins_test
