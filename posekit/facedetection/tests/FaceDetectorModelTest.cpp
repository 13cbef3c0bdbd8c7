#include "posekit/facedetection/FaceDetectorModel.h"

#include "posekit/facedetection/tests/support/Level0ModelStreams.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/tests/CascadeTesting.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace face_detector_model_test {

using namespace ov::learning::test;
using ov_ks_fsv2::facedetector::FaceDetectorModel;

constexpr const char* kHeaderReader =
    "ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion";
constexpr const char* kModelReader = "ov_ks_fsv2::facedetector::load";
constexpr const char* kValueRead = "load";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
/// A version the stream holds before the header is read, unlike any the tests write.
constexpr int kCallerVersion = QDataStream::Qt_5_0;

using ModelLayout = ov::facedetection::test::Level0ModelLayout;

QByteArray modelStream(const ModelLayout& m, int version = kVersion11)
{
  return ov::facedetection::test::level0ModelStream(m, version);
}

/// The shipped layout with its numbers and a cascade of no stages.
QByteArray shippedLayout() { return modelStream(ModelLayout{}); }

void readModel(QDataStream& stream, FaceDetectorModel& model)
{
  ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
  ov_ks_fsv2::facedetector::load(stream, model);
}

TEST(FaceDetectorModel, DefaultRecordIsEmpty)
{
  const FaceDetectorModel model;
  EXPECT_EQ(model.roll_step_deg, 0.0);
  EXPECT_EQ(model.depth_ratio, 0.0);
  EXPECT_TRUE(model.cascade_data.stages.empty());
  EXPECT_EQ(model.cascade_data.window_size, ov::vector::iVector2(0, 0));
}

TEST(FaceDetectorModel, ShippedLayoutReadsToItsLastByte)
{
  const QByteArray bytes = shippedLayout();
  ASSERT_EQ(bytes.left(28), QByteArray::fromHex("888888880000000B00000001"
                                                "402E000000000000"   // 15.0
                                                "3FF199999999999A")); // 1.1
  QDataStream stream(bytes);
  stream.setVersion(kCallerVersion);
  QDataStream& returned =
      ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
  EXPECT_EQ(&returned, &stream);
  EXPECT_EQ(stream.version(), 11);
  FaceDetectorModel model;
  ov_ks_fsv2::facedetector::load(stream, model);
  EXPECT_TRUE(stream.atEnd());
  EXPECT_EQ(stream.status(), QDataStream::Ok);
  EXPECT_EQ(stream.version(), 11);
  EXPECT_EQ(model.roll_step_deg, 15.0);
  EXPECT_EQ(model.depth_ratio, 1.1);
  EXPECT_TRUE(model.cascade_data.stages.empty());
  EXPECT_EQ(model.cascade_data.window_size, ov::vector::iVector2(24, 24));
  EXPECT_EQ(model.cascade_data.object_size, ov::vector::dVector2(0.1, 0.1));
  EXPECT_EQ(model.cascade_data.orientation, ov::vector::dVector4(1, 0, 0, 0));
}

// The header's version governs the whole record, the cascade's floats included: at 12 the
// stage's floats are 8 bytes, and a stream written so reads to its end only at 12.
TEST(FaceDetectorModel, HeaderVersionGovernsTheCascade)
{
  ModelLayout m;
  StageLayout stage;
  stage.threshold = 0.5f;
  stage.features = {rectangleLayout(0, 2, 2, 4, 4)};
  stage.perceptrons = {PerceptronMember{0.25f, 1, 1.0f, -1.0f, 2.0f}};
  m.cascade.stages = {stage};
  for (const int version : {kVersion11, kVersion12}) {
    SCOPED_TRACE(version);
    QDataStream stream(modelStream(m, version));
    FaceDetectorModel model;
    readModel(stream, model);
    EXPECT_TRUE(stream.atEnd());
    EXPECT_EQ(stream.version(), version);
    ASSERT_EQ(model.cascade_data.stages.size(), 1u);
    EXPECT_EQ(model.cascade_data.window_size, ov::vector::iVector2(24, 24));
  }
}

// A stream that ran out reports where it did; a refused value or version first sets
// ReadCorruptData. Every failure is the load exception, and the header reader leaves the
// caller's version as it was.
TEST(FaceDetectorModel, FailuresNameTheirStatusAndReader)
{
  const QByteArray good = shippedLayout();
  const auto cascadeVersion2 = [] {
    ModelLayout m;
    m.cascade_version = 2;
    return modelStream(m);
  };
  const auto withRecordVersion = [](quint32 v) {
    ModelLayout m;
    m.record_version = v;
    return modelStream(m);
  };
  struct Row
  {
    const char* what;
    QByteArray bytes;
    const char* status;
    const char* function;
    int version_after; ///< the stream's version after the failure
  } rows[] = {
      {"empty", QByteArray(), "ReadPastEnd", kHeaderReader, kCallerVersion},
      {"three bytes", good.left(3), "ReadPastEnd", kHeaderReader, kCallerVersion},
      {"magic only", good.left(4), "ReadPastEnd", kHeaderReader, kCallerVersion},
      {"version word cut", good.left(6), "ReadPastEnd", kHeaderReader, kCallerVersion},
      {"wrong magic", QByteArray::fromHex("888888890000000B") + good.mid(8), "ReadCorruptData",
       kHeaderReader, kCallerVersion},
      {"version 0", QByteArray::fromHex("8888888800000000") + good.mid(8), "ReadCorruptData",
       kHeaderReader, kCallerVersion},
      {"version past this Qt", ModelStreamWriter().header(QDataStream::Qt_DefaultCompiledVersion + 1)
                                   .bytes() + good.mid(8),
       "ReadCorruptData", kHeaderReader, kCallerVersion},
      // The magic reads alike in either byte order; the version word does not.
      {"little-endian version", QByteArray::fromHex("888888880B000000") + good.mid(8),
       "ReadCorruptData", kHeaderReader, kCallerVersion},
      {"header only", good.left(8), "ReadPastEnd", kValueRead, 11},
      {"record version 0", withRecordVersion(0), "ReadCorruptData", kModelReader, 11},
      {"record version 2", withRecordVersion(2), "ReadCorruptData", kModelReader, 11},
      {"cut inside roll_step_deg", good.left(15), "ReadPastEnd", kValueRead, 11},
      {"cut inside depth_ratio", good.left(24), "ReadPastEnd", kValueRead, 11},
      {"no cascade", good.left(28), "ReadPastEnd", kValueRead, 11},
      {"cascade record version 2", cascadeVersion2(), "ReadCorruptData",
       "ov::learning::cascade::load", 11},
      {"cut inside the cascade geometry", good.left(good.size() - 1), "ReadPastEnd", kValueRead,
       11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QDataStream stream(r.bytes);
    stream.setVersion(kCallerVersion);
    FaceDetectorModel model;
    const LoadFailure failure = loadFailureOf([&] { readModel(stream, model); });
    EXPECT_EQ(failure.code, 1102);
    EXPECT_EQ(failure.message, loadFailedMessage(r.status));
    EXPECT_EQ(failure.function, r.function);
    EXPECT_EQ(ov::io::qDataStreamStatusName(stream).toStdString(), r.status);
    EXPECT_EQ(stream.version(), r.version_after);
  }
}

TEST(FaceDetectorModel, CutInsideDepthRatioKeepsTheRollStep)
{
  QDataStream stream(shippedLayout().left(24));
  FaceDetectorModel model;
  EXPECT_THROW(readModel(stream, model), ov::exception::LoadException);
  EXPECT_EQ(model.roll_step_deg, 15.0);
}

// Each number below would make the detector's roll or depth grid endless, or its rotation fail
// the unit check on every search: refused once the whole record is read.
TEST(FaceDetectorModel, RefusesUnusableValues)
{
  struct Row
  {
    const char* what;
    double roll;
    double depth;
    std::array<double, 4> orientation;
  } rows[] = {
      {"roll 0", 0.0, 1.1, {1, 0, 0, 0}},
      {"negative roll", -15.0, 1.1, {1, 0, 0, 0}},
      {"roll NaN", kNaN, 1.1, {1, 0, 0, 0}},
      {"roll infinite", kInf, 1.1, {1, 0, 0, 0}},
      // A positive step as fine as this makes a roll grid without bound.
      {"roll 1e-300", 1e-300, 1.1, {1, 0, 0, 0}},
      {"roll just below 0.1", std::nextafter(0.1, 0.0), 1.1, {1, 0, 0, 0}},
      {"depth ratio 1 + 1e-9", 15.0, 1.0 + 1e-9, {1, 0, 0, 0}},
      {"depth ratio just below 1.001", 15.0, std::nextafter(1.0 + 1e-3, 1.0), {1, 0, 0, 0}},
      {"depth ratio 1", 15.0, 1.0, {1, 0, 0, 0}},
      {"depth ratio below 1", 15.0, 0.9, {1, 0, 0, 0}},
      {"depth ratio NaN", 15.0, kNaN, {1, 0, 0, 0}},
      {"depth ratio infinite", 15.0, kInf, {1, 0, 0, 0}},
      {"orientation too long", 15.0, 1.1, {1.0 + 2e-6, 0, 0, 0}},
      {"orientation too short", 15.0, 1.1, {0, 0, 0, 1.0 - 2e-6}},
      {"orientation zero", 15.0, 1.1, {0, 0, 0, 0}},
      {"orientation NaN", 15.0, 1.1, {kNaN, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ModelLayout m;
    m.roll_step_deg = r.roll;
    m.depth_ratio = r.depth;
    m.cascade.orientation = r.orientation;
    QDataStream stream(modelStream(m));
    FaceDetectorModel model;
    const LoadFailure failure = loadFailureOf([&] { readModel(stream, model); });
    EXPECT_EQ(failure.message, loadFailedMessage("ReadCorruptData"));
    EXPECT_EQ(failure.function, kModelReader);
    EXPECT_TRUE(stream.atEnd()); // refused after reading, not half-way
  }
}

// Numbers just inside the rules pass, and an orientation a little off unit length comes out of
// unit length to the precision the detector's rotations demand.
TEST(FaceDetectorModel, TakesUsableValuesAndNormalisesTheOrientation)
{
  const double s = std::sqrt(0.5) * (1.0 + 9e-7);
  ModelLayout m;
  m.roll_step_deg = 0.1;
  m.depth_ratio = 1.0 + 1e-3;
  m.cascade.orientation = {s, 0.0, -s, 0.0};
  QDataStream stream(modelStream(m));
  FaceDetectorModel model;
  readModel(stream, model);
  EXPECT_EQ(model.roll_step_deg, m.roll_step_deg);
  EXPECT_EQ(model.depth_ratio, m.depth_ratio);
  const ov::vector::dVector4& q = model.cascade_data.orientation;
  EXPECT_LE(std::abs(q.length() - 1.0), 1e-15);
  EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(q[2], -std::sqrt(0.5), 1e-15);
  EXPECT_EQ(q[1], 0.0);
}

// Every version this Qt reads is taken and applied; the header itself is big-endian in all.
TEST(FaceDetectorModel, HeaderTakesEveryReadableVersion)
{
  for (int version = 1; version <= QDataStream::Qt_DefaultCompiledVersion; ++version) {
    SCOPED_TRACE(version);
    QDataStream stream(ModelStreamWriter().header(static_cast<quint32>(version)).bytes());
    stream.setVersion(kCallerVersion);
    ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
    EXPECT_EQ(stream.version(), version);
    EXPECT_EQ(stream.byteOrder(), QDataStream::BigEndian);
    EXPECT_TRUE(stream.atEnd());
  }
}

// The cascade reader's own checks on response bins it read end the read with their internal
// errors, as that reader leaves them (fuzz findings kept as cases): a coding width the bit
// unpacker does not take, and equal response bounds.
TEST(FaceDetectorModel, ResponseBinChecksOfTheCascadeReaderPassThrough)
{
  struct Row
  {
    const char* what;
    quint8 bits;
    float maximum;
    const char* message;
    const char* function;
  } rows[] = {
      {"width 1", 1, 1.0f, "Checkcondition failed: false", "ov::tools::detail::nbitsUnpack"},
      {"equal bounds", 0, 0.0f,
       "Precondition failed: math::abs(range) > std::numeric_limits<float>::epsilon()",
       "ov::learning::classifier::ResponseBins::computeBinMapping"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ModelStreamWriter w;
    w.header(kVersion11).u32(1).f64(15.0).f64(1.1).cascadeData(1).stage(1);
    const FeatureLayout f = rectangleLayout(0, 2, 2, 4, 4);
    w.rectangleFeature(f.type, f.points, f.weights);
    w.strong(0.0f, 1).weakHeader(ov::learning::classifier::weakclassifier::MAP_BINS);
    if (r.bits == 0)
      w.binsRaw(0.0f, r.maximum, {0.5f, -0.5f});
    else
      w.binsCoded(0.0f, r.maximum, r.bits, 2, 0.0f, 1.0f, {0, 0, 0, 0});
    w.f32(1.0f).cascadeGeometry(24, 24);
    QDataStream stream(w.bytes());
    FaceDetectorModel model;
    try {
      readModel(stream, model);
      ADD_FAILURE() << "read";
    } catch (const ov::exception::InternalException& e) {
      EXPECT_EQ(e.message().toStdString(),
                std::string("An internal error has occured: ") + r.message);
      EXPECT_EQ(e.trace().front().function.toStdString(), r.function);
    }
  }
}

// The fuzz target's seeds are models that load, read the way the target reads them (byte 0
// picks header or stream version and the device), to their last byte.
TEST(FaceDetectorModel, FuzzSeedsLoad)
{
  readFuzzSeeds(QString::fromUtf8(PK_TEST_SOURCE_DIR "/../../../fuzz/FaceDetectorModelSeeds"),
                [](QDataStream& stream, int mode) {
                  if ((mode & 1) != 0)
                    ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
                  else
                    stream.setVersion((mode & 2) != 0 ? kVersion12 : kVersion11);
                  FaceDetectorModel model;
                  ov_ks_fsv2::facedetector::load(stream, model);
                });
}

} // namespace face_detector_model_test
