/*
 * Writes small cascade streams with the writer helpers, loads them and compares the result, or the
 * error, with what was written. Refused streams must fail with the message for their cause:
 * ReadCorruptData for a value that breaks a rule, ReadPastEnd for a stream that ends early or a
 * count it cannot hold. A window beyond int and a failed build raise errors of other types, caught
 * where they are expected. Bare data has no header, so readData sets the stream version itself,
 * while whole files set it through their header.
 */
#include "posekit/learning/ImageClassificationCascadeData.h"

#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/RectangleFeature.h"
#include "posekit/learning/tests/CascadeTesting.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <gtest/gtest.h>

#include <random>

namespace image_classification_cascade_data_test {

using namespace ov::learning::test;
using ov::learning::cascade::ImageClassificationCascade;
using ov::learning::cascade::ImageClassificationCascadeData;
using ov::learning::cascade::RectangleFeature;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

// Also checks that the reader took the stream to its end, so leftover bytes are reported. That
// check is not fatal, and a load error passes through to the caller.
ImageClassificationCascadeData readData(const QByteArray& bytes)
{
  QDataStream stream(bytes);
  stream.setVersion(kVersion11);
  ImageClassificationCascadeData data;
  load(stream, data);
  EXPECT_TRUE(stream.atEnd());
  return data;
}

// A stage of n perceptron features at random places inside a window of `extent` corners.
StageLayout perceptronStage(int n, int extent, std::mt19937& rng)
{
  StageLayout s;
  s.threshold = 0.25f;
  for (int i = 0; i < n; ++i) {
    s.features.push_back(randomFeature(rng, extent, extent));
    // Parity alternates and the weight steps through 0.5, 0.625, 0.75 and 0.875: member 5 gets
    // threshold 0.05, parity -1 and weight 0.625. Features and members are added in pairs because
    // their counts must agree.
    s.perceptrons.push_back({0.01f * static_cast<float>(i), i % 2 ? qint8{-1} : qint8{1}, 1.0f,
                             -1.0f, 0.5f + 0.125f * static_cast<float>(i % 4)});
  }
  return s;
}

// One stage with one 6-point perceptron feature in a 24 x 24 window.
CascadeLayout oneFeatureCascade()
{
  CascadeLayout c;
  StageLayout s;
  s.features.push_back(rectangleLayout(0, 2, 3, 4, 5));
  s.perceptrons.push_back({});
  c.stages.push_back(s);
  return c;
}

QByteArray dataOf(const CascadeLayout& c)
{
  ModelStreamWriter w;
  return writeCascade(w, c).bytes();
}

TEST(CascadeDataStream, EmptyCascadeStillReadsItsGeometry)
{
  // The geometry follows the stages in the stream and is read even when there are none. The two
  // values of each pair differ, so swapped fields would show.
  const ImageClassificationCascadeData data = readData(
      ModelStreamWriter().cascadeData(0).cascadeGeometry(16, 20, {0.03, 0.04}, {0.25, 0.75},
                                                         {0.5, -0.5, 0.25, 0.125})
          .bytes());
  EXPECT_TRUE(data.stages.empty());
  EXPECT_EQ(data.window_size, ov::vector::iVector2(16, 20));
  EXPECT_EQ(data.object_size, ov::vector::dVector2(0.03, 0.04));
  EXPECT_EQ(data.anchor, ov::vector::dVector2(0.25, 0.75));
  EXPECT_EQ(data.orientation, ov::vector::dVector4(0.5, -0.5, 0.25, 0.125));
}

TEST(CascadeDataStream, ReadsTheLevel0ShapeToItsLastByte)
{
  std::mt19937 rng(109);
  CascadeLayout c;
  const int counts[] = {3, 4, 5, 7, 10, 15, 20, 30, 50};
  for (const int n : counts)
    c.stages.push_back(perceptronStage(n, 24, rng));
  c.anchor = {0.5, 0.2};
  c.orientation = {0.9914442857750496, -0.1305305642522162, 0.0, 0.0};

  QDataStream stream(cascadeFile(c));
  ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
  ImageClassificationCascade cascade;
  load(stream, cascade);
  EXPECT_TRUE(stream.atEnd());

  const ImageClassificationCascadeData& data = cascade.data();
  // Fatal, because the loop below indexes nine stages; the counts checked inside it are fatal for
  // the same reason.
  ASSERT_EQ(data.stages.size(), 9u);
  for (std::size_t s = 0; s < 9; ++s) {
    SCOPED_TRACE(s);
    const auto& stage = data.stages[s];
    ASSERT_EQ(stage.features.size(), static_cast<std::size_t>(counts[s]));
    ASSERT_EQ(stage.strong_classifier.numberOfWeakClassifiers(), static_cast<unsigned>(counts[s]));
    EXPECT_EQ(stage.strong_classifier.threshold(), 0.25f);
    for (std::size_t i = 0; i < stage.features.size(); ++i) {
      const FeatureLayout& written = c.stages[s].features[i];
      const RectangleFeature& read = stage.features[i];
      EXPECT_EQ(read.rectangle().type, written.type);
      ASSERT_EQ(read.points().size(), written.points.size());
      for (std::size_t j = 0; j < written.points.size(); ++j)
        EXPECT_EQ(read.points()[j],
                  ov::vector::iVector2(written.points[j].first, written.points[j].second));
      EXPECT_EQ(read.weights(), std::vector<std::int32_t>(written.weights.begin(),
                                                           written.weights.end()));
    }
  }
  EXPECT_EQ(data.window_size, ov::vector::iVector2(24, 24));
  EXPECT_EQ(data.object_size, ov::vector::dVector2(0.1, 0.1));
  EXPECT_EQ(data.anchor, ov::vector::dVector2(0.5, 0.2));
  EXPECT_EQ(data.orientation,
            ov::vector::dVector4(0.9914442857750496, -0.1305305642522162, 0.0, 0.0));
}

// A feature read on its own takes any coordinate; each list has its own width.
TEST(CascadeDataStream, FeatureListsHaveTheirOwnWidths)
{
  // Values are stored high byte first in two's complement: at 16 bits 0x01 0x02 is 258 and 0xFF
  // 0xFE is -2, at 8 bits 0xFF is -1. The smallest int is written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  const struct
  {
    qint8 point_bits, weight_bits;
    std::vector<std::uint8_t> point_bytes, weight_bytes; // one point, one weight
    int x, y, weight;
  } rows[] = {
      {16, 8, {0x01, 0x02, 0xFF, 0xFE}, {0x05}, 0x0102, -2, 5},
      {8, 32, {0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF}, -1, 127, -1},
      {32, 16, {0x80, 0, 0, 0, 0, 0, 0, 3}, {0x80, 0x00}, -2147483647 - 1, 3, -32768},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << int{r.point_bits} << " / " << int{r.weight_bits});
    // Spells the object out: its version, the rectangle's version and type, then width, count and
    // bytes of each list. One point must load for type 3, whose layout has nine, so reading alone
    // must not tie the count to the type.
    const RectangleFeature f = readObject(ModelStreamWriter()
                                              .u32(1)
                                              .u32(1)
                                              .i8(3)
                                              .i8(r.point_bits)
                                              .u32(1)
                                              .raw(r.point_bytes)
                                              .i8(r.weight_bits)
                                              .u32(1)
                                              .raw(r.weight_bytes)
                                              .bytes(),
                                          RectangleFeature());
    EXPECT_EQ(f.rectangle().type, 3);
    ASSERT_EQ(f.points().size(), 1u);
    EXPECT_EQ(f.points()[0], ov::vector::iVector2(r.x, r.y));
    EXPECT_EQ(f.weights(), std::vector<std::int32_t>{r.weight});
  }
}

TEST(CascadeDataStream, RefusesCorruptData)
{
  // Both helpers return the writer they were given, so strong(feature(w)) writes the feature first
  // and the classifier after it, in stream order.
  const auto feature = [](ModelStreamWriter& w) -> ModelStreamWriter& {
    return w.rectangleFeature(0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}},
                              patternWeights(0));
  };
  const auto strong = [](ModelStreamWriter& w) -> ModelStreamWriter& {
    return w.strong(0, 1).weakHeader(weakclassifier::PERCEPTRON).perceptron(0, 1, 1, -1).f32(1);
  };
  // One stage of one feature, with the parts a row replaces.
  const auto cascade = [&](std::function<void(ModelStreamWriter&)> stage_body,
                           quint32 cols = 24, quint32 rows = 24) {
    ModelStreamWriter w;
    // The counts are fixed at one stage and one feature, so stage_body must write that feature and
    // the strong classifier before the geometry follows.
    w.cascadeData(1).stage(1);
    stage_body(w);
    return w.cascadeGeometry(cols, rows).bytes();
  };
  const auto plain = [&](ModelStreamWriter& w) { strong(feature(w)); };
  // The window is the last part of the data, so a point on its edge can be refused only after the
  // stages are read and needs a complete stream.
  const auto pointAt = [&](int x, int y) {
    // x and y are copied because they end with the call to pointAt, while this lambda runs later;
    // strong is still alive then and can stay a reference.
    return [&, x, y](ModelStreamWriter& w) {
      strong(w.rectangleFeature(0, {{0, 0}, {1, 0}, {0, 1}, {x, y}, {2, 0}, {2, 1}},
                                patternWeights(0)));
    };
  };
  const auto featureWith = [&](qint8 type, qint8 point_bits, qint8 weight_bits,
                               quint32 version, quint32 rectangle_version) {
    return [&, type, point_bits, weight_bits, version, rectangle_version](ModelStreamWriter& w) {
      strong(w.rectangleFeature(type, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}},
                                patternWeights(0), point_bits, weight_bits, version,
                                rectangle_version));
    };
  };

  // The stream with stage version 0 stops right after the stage's leading words and still expects
  // ReadCorruptData, so the version must be refused before more is read. Type 0x80 is -128 in a
  // qint8, which an upper bound alone on the signed value would let through.
  const struct
  {
    const char* what;
    QByteArray bytes;
  } rows[] = {
      {"data version 2", ModelStreamWriter().cascadeData(0, 2).cascadeGeometry(24, 24).bytes()},
      {"stage version 0", ModelStreamWriter().cascadeData(1).stage(0, 0).bytes()},
      {"feature version 2", cascade(featureWith(0, 8, 8, 2, 1))},
      {"rectangle version 0", cascade(featureWith(0, 8, 8, 1, 0))},
      {"rectangle type 5", cascade(featureWith(5, 8, 8, 1, 1))},
      {"rectangle type 0x80", cascade(featureWith(-128, 8, 8, 1, 1))},
      {"point width 12", cascade(featureWith(0, 12, 8, 1, 1))},
      {"weight width 12", cascade(featureWith(0, 8, 12, 1, 1))},
      {"two features, one weak classifier",
       [&] {
         // Two features are announced and written, but only one weak classifier to take their
         // responses.
         ModelStreamWriter w;
         w.cascadeData(1).stage(2);
         feature(w);
         feature(w);
         return strong(w).cascadeGeometry(24, 24).bytes();
       }()},
      {"window 1 x 24", cascade(plain, 1, 24)},
      {"window 24 x 1", cascade(plain, 24, 1)},
      {"window 0 x 0, no stages", ModelStreamWriter().cascadeData(0).cascadeGeometry(0, 0).bytes()},
      {"point x at the window's width", cascade(pointAt(24, 1))},
      {"point y at the window's height", cascade(pointAt(1, 24))},
      {"negative point", cascade(pointAt(1, -1))},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    QDataStream stream(r.bytes);
    stream.setVersion(kVersion11);
    ImageClassificationCascadeData data;
    const LoadFailure failure = loadFailureOf([&] { load(stream, data); });
    EXPECT_EQ(failure.code, 1102);
    EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
  }
  // The same stream with the point inside is accepted, so the rows test what they name.
  EXPECT_NO_THROW(readData(cascade(pointAt(23, 23))));
  // The plain feature reaches x = 2 and y = 1, so 3 x 2 corners is the smallest window that holds
  // it, just as 23 is the last valid coordinate for 24.
  EXPECT_NO_THROW(readData(cascade(plain, 3, 2)));
}

// Every stream that ends early fails with ReadPastEnd, wherever it ends.
TEST(CascadeDataStream, EveryShortStreamEndsInReadPastEnd)
{
  // Uses one stage of each kind, six points with a perceptron and nine with response bins, so that
  // cuts fall in both member layouts.
  CascadeLayout c = oneFeatureCascade();
  StageLayout bins;
  bins.weak_type = weakclassifier::CONFIDENCE_BINS;
  bins.features.push_back(rectangleLayout(3, 0, 0, 2, 2));
  bins.bins.push_back({0.0f, 1.0f, {0.5f, -0.5f}, 1.0f});
  c.stages.push_back(bins);
  const QByteArray whole = dataOf(c);
  // Loads the uncut stream first, so that the failures below come from the cut.
  readData(whole);
  for (int size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    QDataStream stream(whole.left(size));
    stream.setVersion(kVersion11);
    ImageClassificationCascadeData data;
    EXPECT_EQ(loadFailureOf([&] { load(stream, data); }).message, loadFailedMessage("ReadPastEnd"));
  }
}

// A count that the stream cannot hold fails before the list takes room for it, also on a
// device that cannot tell its size.
TEST(CascadeDataStream, CountsBeyondTheStreamFailBeforeAllocating)
{
  // Each list claims 4294967295 entries. The eight bytes after the point count hold four points at
  // 8 bits or one at 32; the three after the weight count hold three weights at 8 bits and not
  // even one at 32.
  for (const qint8 bits : {qint8{8}, qint8{32}}) {
    const QByteArray points = ModelStreamWriter().u32(1).u32(1).i8(0).i8(bits).u32(0xFFFFFFFFu)
                                  .raw({1, 2, 3, 4, 5, 6, 7, 8}).bytes();
    const QByteArray weights = ModelStreamWriter().u32(1).u32(1).i8(0).i8(8).u32(0).i8(bits)
                                   .u32(0xFFFFFFFFu).raw({1, 2, 3}).bytes();
    for (const QByteArray& bytes : {points, weights}) {
      {
        QDataStream stream(bytes);
        RectangleFeature f;
        EXPECT_EQ(loadFailureOf([&] { f.inputFromStream(stream); }).message,
                  loadFailedMessage("ReadPastEnd"));
        // Room for the claimed count would be far above 16, so a small capacity shows that the
        // refusal came first.
        EXPECT_LT(f.points().capacity() + f.weights().capacity(), 16u);
      }
      // With no known size the count cannot be compared with what is left, so the error has to
      // come from the data running out. Only the error is checked here.
      ov::test::SequentialReadDevice device(bytes);
      QDataStream stream(&device);
      RectangleFeature f;
      EXPECT_EQ(loadFailureOf([&] { f.inputFromStream(stream); }).message,
                loadFailedMessage("ReadPastEnd"));
    }
  }
}

TEST(CascadeDataStream, WindowBeyondTheIntRangeKeepsTheConversionError)
{
  // Each pair puts one side beyond int: 2147483648 is one above the largest value, which the last
  // check accepts. The conversion's own exception is expected, not the load error; another type
  // would escape the handler and fail the test.
  for (const auto& [cols, rows] : {std::pair<quint32, quint32>{2147483648u, 24},
                                   std::pair<quint32, quint32>{24, 0xFFFFFFFFu}}) {
    QDataStream stream(ModelStreamWriter().cascadeData(0).cascadeGeometry(cols, rows).bytes());
    ImageClassificationCascadeData data;
    try {
      load(stream, data);
      ADD_FAILURE() << "accepted";
    } catch (const boost::numeric::positive_overflow& e) {
      EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
    }
  }
  EXPECT_EQ(readData(ModelStreamWriter().cascadeData(0).cascadeGeometry(2147483647u, 2).bytes())
                .window_size[0],
            2147483647);
}

// The data reader takes a point count that differs from the weight count; the build refuses
// it, and a failed cascade load leaves the cascade as it was.
TEST(CascadeDataStream, UnequalPointAndWeightCountsLoadButDoNotBuild)
{
  ModelStreamWriter w;
  // Six points but five weights, where type 0 takes six of each.
  w.cascadeData(1).stage(1).rectangleFeature(0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}},
                                             {1, -2, -1, 2, 1});
  w.strong(0, 1).weakHeader(weakclassifier::PERCEPTRON).perceptron(0, 1, 1, -1).f32(1);
  const QByteArray bytes = w.cascadeGeometry(24, 24).bytes();
  EXPECT_EQ(readData(bytes).stages.at(0).features.at(0).weights().size(), 5u);

  // Starts from a cascade that loaded with six weights, so the checks at the end can tell it from
  // the refused one with five.
  ImageClassificationCascade cascade = loadCascade(oneFeatureCascade());
  QDataStream stream(bytes);
  stream.setVersion(kVersion11);
  try {
    load(stream, cascade);
    ADD_FAILURE() << "built";
  } catch (const ov::exception::InternalException& e) {
    // The message carries the text of the failed condition, so rewording that check changes what
    // is expected here.
    EXPECT_EQ(e.message().toStdString(),
              "An internal error has occured: Precondition failed: rect.weights().size()==6");
  }
  ASSERT_EQ(cascade.data().stages.size(), 1u);
  EXPECT_EQ(cascade.data().stages[0].features[0].weights().size(), 6u);
}

// The fuzz target's seeds are cascades that load, read the way the target reads them (byte 0
// picks header or stream version and the device), to their last byte.
TEST(CascadeDataStream, FuzzSeedsLoad)
{
  readFuzzSeeds(QString::fromUtf8(PK_TEST_SOURCE_DIR "/../../../fuzz/CascadeSeeds"),
                [](QDataStream& stream, int mode) {
                  // Bit 1 counts only when bit 0 is clear: modes 1 and 3 read the header, mode 2
                  // sets version 12 and mode 0 version 11.
                  if ((mode & 1) != 0)
                    ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(
                        stream);
                  else
                    stream.setVersion((mode & 2) != 0 ? kVersion12 : kVersion11);
                  ImageClassificationCascade cascade;
                  load(stream, cascade);
                });
}

} // namespace image_classification_cascade_data_test
