// The converter over small cascades: the feature and stump mapping read back
// through the level-0 model reader and the library's perceptron, the stage-threshold
// search, and the refusals of the program.
#include "CascadeConversion.h"
#include "CascadeXmlTesting.h"

#include "posekit/facedetection/FaceDetectorModel.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/ImageClassificationCascadeData.h"
#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/Perceptron.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cascade_convert_test {

using namespace posekit::cascadeconvert;
using namespace posekit::cascadeconvert::test;
using ov::learning::cascade::ImageClassificationCascadeData;
using ov::learning::classifier::Perceptron;

// The parts of a read-back model that the tests can look at, copied out of the loaded
// `FaceDetectorModel` so that they outlive it.
struct ReadModel
{
  double roll_step_deg = 0.0;
  double depth_ratio = 0.0;
  ImageClassificationCascadeData data;
};

// The level-0 model stream read by the face detector's own level-0 reader.
ReadModel readModel(const QByteArray& bytes)
{
  // The stream version has to be set before `load`, since it decides how the fields are decoded.
  // The end of the bytes is checked as well: a writer that put out more than the reader takes
  // would otherwise go unnoticed.
  QDataStream stream(bytes);
  ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
  ov_ks_fsv2::facedetector::FaceDetectorModel read;
  ov_ks_fsv2::facedetector::load(stream, read);
  EXPECT_TRUE(stream.atEnd());
  return {read.roll_step_deg, read.depth_ratio, read.cascade_data};
}

// Runs the whole path in memory: text to `HaarCascade`, to `ModelCascade`, to stream bytes and
// back. Tests therefore see the values as stored, after any rounding. A refusal on the way leaves
// as a `ConversionError`.
ReadModel convertXml(const std::string& xml)
{
  return readModel(writeModel(convert(readHaarCascade(QByteArray::fromStdString(xml)), {})));
}

// The cast is to a reference, so another classifier type throws `std::bad_cast` and fails the test
// instead of giving null. The result refers into `data`, which must outlive it.
const Perceptron& perceptron(const ImageClassificationCascadeData& data, unsigned stage, unsigned i)
{
  return dynamic_cast<const Perceptron&>(
      *data.stages[stage].strong_classifier.weakClassifier(i).first);
}

// `type` and `points` are the expected model feature. `sign` is the factor s between the two
// values: 1 when the model's weight pattern agrees with the summed rectangles, -1 when it is their
// opposite.
struct FeatureCase
{
  const char* what;
  std::vector<std::string> rectangles;
  int type;
  std::vector<std::array<int, 2>> points;
  int sign;
};

TEST(CascadeConvert, EachFeatureKindWithBothSignsMapsOntoItsType)
{
  // Overlapping rectangles add up. In "left half" the whole 8 x 5 rectangle weighs -1 and its left
  // half 2, so left columns count -1 + 2 = 1 and right ones -1, which gives sign 1. The corners
  // follow from x = 2, 2 + 4 = 6, 2 + 8 = 10 and y = 3, 3 + 5 = 8. "Right half" gives the opposite
  // sum over the same points, hence sign -1. In "middle third of a row" the sides get -1 and the
  // middle -1 + 3 = 2.
  const std::vector<FeatureCase> cases = {
      {"left half", {"2 3 8 5 -1.", "2 3 4 5 2."}, 0,
       {{2, 3}, {6, 3}, {2, 8}, {6, 8}, {10, 3}, {10, 8}}, 1},
      {"right half", {"2 3 8 5 -1.", "6 3 4 5 2."}, 0,
       {{2, 3}, {6, 3}, {2, 8}, {6, 8}, {10, 3}, {10, 8}}, -1},
      {"left half, listed first", {"2 3 4 5 2.", "2 3 8 5 -1."}, 0,
       {{2, 3}, {6, 3}, {2, 8}, {6, 8}, {10, 3}, {10, 8}}, 1},
      {"left minus right as two halves", {"2 3 4 5 1.", "6 3 4 5 -1."}, 0,
       {{2, 3}, {6, 3}, {2, 8}, {6, 8}, {10, 3}, {10, 8}}, 1},
      {"lower half", {"2 3 6 8 -1.", "2 7 6 4 2."}, 1,
       {{8, 11}, {8, 7}, {2, 11}, {2, 7}, {8, 3}, {2, 3}}, 1},
      {"upper half", {"2 3 6 8 -1.", "2 3 6 4 2."}, 1,
       {{8, 11}, {8, 7}, {2, 11}, {2, 7}, {8, 3}, {2, 3}}, -1},
      {"middle third of a row", {"1 2 9 4 -1.", "4 2 3 4 3."}, 2,
       {{1, 2}, {4, 2}, {1, 6}, {4, 6}, {7, 2}, {10, 2}, {7, 6}, {10, 6}}, -1},
      {"middle third of a row, weights turned", {"1 2 9 4 1.", "4 2 3 4 -3."}, 2,
       {{1, 2}, {4, 2}, {1, 6}, {4, 6}, {7, 2}, {10, 2}, {7, 6}, {10, 6}}, 1},
      {"middle third of a column", {"2 1 5 9 -1.", "2 4 5 3 3."}, 4,
       {{2, 1}, {2, 4}, {7, 1}, {7, 4}, {2, 7}, {2, 10}, {7, 7}, {7, 10}}, -1},
      {"middle third of a column, weights turned", {"2 1 5 9 1.", "2 4 5 3 -3."}, 4,
       {{2, 1}, {2, 4}, {7, 1}, {7, 4}, {2, 7}, {2, 10}, {7, 7}, {7, 10}}, 1},
      {"top-left and bottom-right quarters", {"0 0 10 6 -1.", "0 0 5 3 2.", "5 3 5 3 2."}, 3,
       {{0, 0}, {5, 0}, {10, 0}, {0, 3}, {5, 3}, {10, 3}, {0, 6}, {5, 6}, {10, 6}}, 1},
      {"top-right and bottom-left quarters", {"0 0 10 6 -1.", "5 0 5 3 2.", "0 3 5 3 2."}, 3,
       {{0, 0}, {5, 0}, {10, 0}, {0, 3}, {5, 3}, {10, 3}, {0, 6}, {5, 6}, {10, 6}}, -1},
      {"corners reaching the window's last corner", {"0 0 20 20 -1.", "10 0 10 20 2."}, 0,
       {{0, 0}, {10, 0}, {0, 20}, {10, 20}, {20, 0}, {20, 20}}, -1},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.what);
    XmlCascade xml = featureCascade({c.rectangles});
    // The threshold must not be 0, where a wrong sign would not show.
    xml.stages[0].stumps[0].threshold = 0.0123;
    const ReadModel m = convertXml(cascadeXml(xml));
    ASSERT_EQ(m.data.stages.size(), 1u);
    const auto& feature = m.data.stages[0].features.at(0);
    EXPECT_EQ(feature.rectangle().type, c.type);
    ASSERT_EQ(feature.points().size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_EQ(feature.points()[i][0], c.points[i][0]) << "point " << i;
      EXPECT_EQ(feature.points()[i][1], c.points[i][1]) << "point " << i;
    }
    // The weights are the type's fixed pattern for either sign; the sign goes into parity and
    // threshold.
    EXPECT_EQ(feature.weights(), weightPattern(c.type));
    const Perceptron& p = perceptron(m.data, 0, 0);
    // For sign -1 the response is the negated value, so "value < t" becomes "response > -t" and
    // the parity has to turn together with the threshold. The left leaf, -1, stays the positive
    // label in both cases.
    EXPECT_EQ(p.parity(), -c.sign);
    EXPECT_EQ(p.threshold(), static_cast<float>(c.sign * 0.0123 * 324 / 441));
    EXPECT_EQ(p.positiveLabel(), -1.0f);
    EXPECT_EQ(p.negativeLabel(), 1.0f);
  }
}

TEST(CascadeConvert, AValueAtTheThresholdTakesTheRightLeafAsInTheCascade)
{
  // The library's perceptron on the responses the evaluator forms for cascade values t and
  // just around it (the response is s × value × 324 / 441).
  for (const char* half : {"2 3 4 5 2.", "6 3 4 5 2."}) {
    SCOPED_TRACE(half);
    XmlCascade xml = featureCascade({{"2 3 8 5 -1.", half}});
    // 0.0371 has no exact binary form, so equality at the threshold holds only if the response and
    // the stored threshold round alike. The leaves 0.25 and 0.75 are exact in float and can be
    // compared exactly.
    const double t = 0.0371;
    xml.stages[0].stumps[0] = {0, t, 0.25, 0.75};
    const ReadModel m = convertXml(cascadeXml(xml));
    const Perceptron& p = perceptron(m.data, 0, 0);
    // Recovers s from the model, as parity is minus the sign: 1 for the left half, -1 for the
    // right half.
    const int s = -p.parity();
    auto response = [&](double value) { return static_cast<float>(s * value * 324 / 441); };
    EXPECT_EQ(p.classify(response(t)), 0.75f);
    // 1e-4 × 324 / 441 is about 7e-5, far more than the float spacing of about 2e-9 near 0.027, so
    // rounding cannot carry these two values across the threshold.
    EXPECT_EQ(p.classify(response(t - 1e-4)), 0.25f);
    EXPECT_EQ(p.classify(response(t + 1e-4)), 0.75f);
  }
}

TEST(CascadeConvert, StageThresholdKeepsTheCascadesDecisions)
{
  // The first stage of the frontal-face cascade: left, left, right adds up to 3.4e-8 below T
  // in double, and reaches float(T / 3) × 3 in single precision.
  const std::vector<double> left = {3.3794190734624863e-02, 1.5141320228576660e-01,
                                    9.0049281716346741e-02};
  const std::vector<double> right = {8.3781069517135620e-01, 7.4888122081756592e-01,
                                     6.3748198747634888e-01};
  const double T = 8.2268941402435303e-01;
  // The two assertions before the call establish the case: the window is rejected in double, yet
  // passes in single precision with the plain threshold. Without both, the expected step would
  // prove nothing.
  ASSERT_LT(left[0] + left[1] + right[2], T);
  const float plain = static_cast<float>(T / 3);
  // Summed in single precision, from 0 and in stump order, because each addition rounds and
  // another order could give another sum.
  const float sum = 0.0f + static_cast<float>(left[0]) + static_cast<float>(left[1]) +
                    static_cast<float>(right[2]);
  ASSERT_FALSE(sum < plain * 3.0f) << "the plain threshold would accept the window";

  // Neighbouring floats near 0.274 lie about 3e-8 apart. T / 3 = 0.2742298047 rounds down to about
  // 0.274229795; the next float up is 0.274229825, so `moved` is 1.
  const StageThreshold moved = stageThreshold(left, right, {0, 1, 2}, T, 0);
  EXPECT_EQ(moved.theta, 0.274229825f);
  EXPECT_EQ(moved.moved, 1);
  EXPECT_TRUE(moved.enumerated);
  EXPECT_TRUE(sum < moved.theta * 3.0f);

  // No combination near T: the plain threshold stays.
  const StageThreshold kept = stageThreshold({0.25, 0.25}, {1.0, 1.0}, {0, 1}, 1.5, 1);
  // The four possible sums are 0.5, 1.25, 1.25 and 2, and 0.75 × 2 = 1.5 already separates them.
  EXPECT_EQ(kept.theta, 0.75f);
  EXPECT_EQ(kept.moved, 0);

  // A large stage: the smallest of the nearby floats whose product reaches float(T). Some T
  // need a step up; find one and check both.
  const std::vector<double> many(25, 0.1);
  bool stepped = false;
  for (int k = 0; k < 2000 && !stepped; ++k) {
    // The step of 1.37e-7 is a little wider than the float spacing of 1.19e-7 just above 1, so
    // each round tries another float(T). The loop ends at the first T whose threshold moved.
    const double T_large = 1.0 + k * 1.37e-7;
    const StageThreshold large = stageThreshold(many, many, {}, T_large, 2);
    EXPECT_FALSE(large.enumerated);
    const float T_f = static_cast<float>(T_large);
    // The two checks pin theta down: its product reaches float(T), while that of the float just
    // below does not.
    EXPECT_GE(large.theta * 25.0f, T_f);
    EXPECT_LT(std::nextafter(large.theta, 0.0f) * 25.0f, T_f);
    stepped = large.moved != 0;
  }
  EXPECT_TRUE(stepped);
}

TEST(CascadeConvert, StageWithoutAnExactThresholdIsRefused)
{
  // Two windows whose leaves differ only below single precision, on both sides of T.
  const double r = 1.0 + std::ldexp(1.0, -30);
  try {
    stageThreshold({1.0, 1.0}, {r, 1.0}, {0, 1}, 2.0 + std::ldexp(1.0, -31), 7);
    FAIL() << "no refusal";
  } catch (const ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("stage 7"), std::string::npos) << e.what();
  }
}

// Changes the first match only, so where both stages hold the text the edit lands in stage 0. A
// missing `from` is reported, since the case would otherwise run on an unbroken file.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    s.replace(at, from.size(), to);
  return s;
}

// Each piece in `message` must occur somewhere in standard error, in any order, so a test does not
// depend on the full wording.
struct Refusal
{
  const char* what;
  std::string xml;
  std::vector<std::string> message;
};

TEST(CascadeConvert, ProgramRefusesWhatItCannotConvertExactly)
{
  XmlCascade base = featureCascade({{"2 3 8 5 -1.", "2 3 4 5 2."}, {"1 2 9 4 -1.", "4 2 3 4 3."}});
  // The second stage is a copy of the first. Text edits hit stage 0 and `no_theta` breaks stage 1,
  // so the messages are checked for both indices.
  base.stages.push_back(base.stages[0]);
  const std::string ok = cascadeXml(base);

  XmlCascade no_theta = base;
  const double r = 1.0 + std::ldexp(1.0, -30);
  // The sums are again 2 and 2 + 2^-30 on both sides of T, this time sent through the whole
  // program.
  no_theta.stages[1] = {2.0 + std::ldexp(1.0, -31), {{0, 0.1, 1.0, r}, {1, 0.1, 1.0, 1.0}}};

  XmlCascade big_window = base;
  // This cascade and the next two each go one past a limit: 127 against `kMaxWindow`, 1001 against
  // `kMaxStages` and 100001 against `kMaxFeatures`.
  big_window.width = 127;
  XmlCascade stages_1001;
  stages_1001.features = {{"2 3 8 5 -1.", "2 3 4 5 2."}};
  stages_1001.stages.assign(1001, XmlStage{-1.0, {{0, 0.0, 1.0, 1.0}}});
  XmlCascade features_100001 = featureCascade({{"2 3 8 5 -1.", "2 3 4 5 2."}});
  features_100001.features.resize(100001, features_100001.features[0]);

  // Some of the numbers: "12 2 9 4" ends at 12 + 9 = 21 in a window 20 wide; feature index 2 is
  // one past the two features 0 and 1; "4 3 4 5" splits the 8 columns into 2, 4 and 2 instead of
  // thirds; 99999999999999999999 is too large even for 64 bits.
  const std::vector<Refusal> cases = {
      {"tilted feature",
       replaced(ok, "4 2 3 4 3.</_>\n      </rects>",
                "4 2 3 4 3.</_>\n      </rects>\n      <tilted>1</tilted>"),
       {"feature 1", "tilted"}},
      {"two-split tree",
       replaced(ok, "0 -1 1 0.02", "1 -1 1 0.02 0 -2 0 0.5"),
       {"stage 0, weak classifier 1", "stump"}},
      {"LBP features", replaced(ok, "<featureType>HAAR", "<featureType>LBP"), {"LBP"}},
      {"old format",
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<haarcascade_frontalface "
       "type_id=\"opencv-haar-classifier\"><size>20 20</size><stages></stages>"
       "</haarcascade_frontalface></opencv_storage>\n",
       {"old format"}},
      {"middle half", replaced(ok, "2 3 4 5 2.", "4 3 4 5 2."),
       {"stage 0, weak classifier 0", "feature 0", "no combination"}},
      {"centre-surround",
       replaced(replaced(ok, "2 3 8 5 -1.", "2 3 9 9 -1."), "2 3 4 5 2.", "5 6 3 3 9."),
       {"feature 0", "no combination"}},
      {"rectangle outside the window", replaced(ok, "1 2 9 4 -1.", "12 2 9 4 -1."),
       {"feature 1", "rectangle 0", "width"}},
      {"rectangle of zero size", replaced(ok, "2 3 4 5 2.", "2 3 0 5 2."),
       {"feature 0", "rectangle 1", "width"}},
      {"feature index out of range", replaced(ok, "0 -1 1 0.02", "0 -1 2 0.02"),
       {"stage 0, weak classifier 1", "feature index 2"}},
      {"infinite threshold", replaced(ok, "0 -1 1 0.02", "0 -1 1 inf"),
       {"stage 0, weak classifier 1", "threshold", "finite"}},
      {"NaN leaf", replaced(ok, "-1 1</leafValues>", "nan 1</leafValues>"),
       {"stage 0, weak classifier 0", "left leaf"}},
      {"stage count against its list", replaced(ok, "<maxWeakCount>2<", "<maxWeakCount>3<"),
       {"stage 0", "3", "holds 2"}},
      {"no exact stage threshold", cascadeXml(no_theta), {"stage 1", "no threshold"}},
      {"unclosed tag", replaced(ok, "</stageNum>", ""), {"malformed XML", "line"}},
      {"not a number", replaced(ok, "<height>20<", "<height>twenty<"),
       {"<height>", "not an integer"}},
      {"negative count", replaced(ok, "<maxWeakCount>2<", "<maxWeakCount>-2<"),
       {"stage 0", "<maxWeakCount>", "-2"}},
      {"huge count", replaced(ok, "<stageNum>2<", "<stageNum>99999999999999999999<"),
       {"<stageNum>", "not an integer"}},
      {"more than 1000 stages", cascadeXml(stages_1001), {"<stageNum>", "1001"}},
      {"more than 100000 features", cascadeXml(features_100001),
       {"<features>", "more than 100000"}},
      {"window above 126", cascadeXml(big_window), {"<width>", "127"}},
      {"empty file", "", {"malformed XML"}},
  };

  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString in = dir.filePath(QStringLiteral("cascade.xml"));
  const QString out = dir.filePath(QStringLiteral("model"));
  auto runTool = [&](const std::string& xml) {
    QFile file(in);
    // Truncating keeps the tail of a longer earlier document out of a shorter one. The file is
    // closed before the tool starts, so that buffered bytes are written out.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml.data(), static_cast<qint64>(xml.size()));
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(PK_CASCADE_CONVERT), {in, out});
    EXPECT_TRUE(tool.waitForFinished(60000));
    return std::pair{tool.exitCode(), tool.readAllStandardError().toStdString()};
  };

  // The unbroken file has to convert first, or the refusals would prove nothing. Removing the
  // model shows that it was written, and lets the loop check that a refusal leaves no output.
  const auto [ok_code, ok_error] = runTool(ok);
  ASSERT_EQ(ok_code, 0) << ok_error;
  ASSERT_TRUE(QFile::remove(out));

  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [code, error] = runTool(c.xml);
    EXPECT_EQ(code, 1);
    for (const std::string& part : c.message)
      EXPECT_NE(error.find(part), std::string::npos) << "\"" << part << "\" not in: " << error;
    EXPECT_FALSE(QFile::exists(out));
  }
}

TEST(CascadeConvert, OrientationIsWrittenAtUnitNorm)
{
  XmlCascade xml = featureCascade({{"2 3 8 5 -1.", "2 3 4 5 2."}});
  ModelCascade model = convert(readHaarCascade(QByteArray::fromStdString(cascadeXml(xml))), {});
  // The norm is slightly over 5, so the first two components must come back as about 0.6 and 0.8,
  // still in the ratio 4 / 3. A tolerance of 1e-15 leaves no room for a detour through float.
  model.values.orientation = {3.0, 4.0, 0.0, 1e-3};
  const ReadModel m = readModel(writeModel(model));
  const auto& q = m.data.orientation;
  EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1.0, 1e-15);
  EXPECT_NEAR(q[1] / q[0], 4.0 / 3.0, 1e-15);
  // A zero quaternion has no direction and cannot be scaled to length 1, so writing it must be
  // refused.
  model.values.orientation = {0.0, 0.0, 0.0, 0.0};
  EXPECT_THROW(writeModel(model), ConversionError);
}

} // namespace cascade_convert_test
