/*
 * Exercises a linear shape model, a mean plus weighted bases, both built in memory and loaded from
 * a binary stream. StreamWriter composes streams field by field, so the tests control every count
 * and can contradict one on purpose. The loaded sample has orthonormal bases and variances 4 and
 * 9, which separates plain weights from normalised ones; the model built in memory has unit
 * variances, where both agree. Readers must set the same stream version as the writer, or floats
 * would be decoded at the wrong size.
 */
#include "posekit/facefeatures/LinearShapeModel.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/InternalException.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cstdint>

namespace linear_shape_model_test {

using namespace ov_ks_fsv2::kelp;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector2;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;

/// A model stream, as the shape model readers expect it: big-endian, version 11, where a
/// float takes 4 bytes and a double 8.
class StreamWriter
{
public:
  explicit StreamWriter(QDataStream::FloatingPointPrecision precision)
      : _out(&_bytes, QIODevice::WriteOnly), _single(precision == QDataStream::SinglePrecision)
  {
    // This version stores each real at the size of its C++ type. Later stream formats use the
    // stream's own precision setting for both types, and the cast in real() would then no longer
    // choose the size.
    _out.setVersion(QDataStream::Qt_4_5);
  }
  StreamWriter& u32(quint32 v)
  {
    _out << v;
    return *this;
  }
  StreamWriter& real(double v)
  {
    if (_single)
      _out << static_cast<float>(v);
    else
      _out << v;
    return *this;
  }
  // Layout of a point list: a 32-bit count, then x and y of each point. An empty list is just the
  // count 0.
  StreamWriter& points(const std::vector<std::pair<double, double>>& pts)
  {
    u32(static_cast<quint32>(pts.size()));
    for (auto [x, y] : pts)
      real(x).real(y);
    return *this;
  }
  QByteArray bytes() const { return _bytes; }

private:
  // Must be declared before _out: members are initialised in declaration order and _out opens a
  // buffer on this array.
  QByteArray _bytes;
  QDataStream _out;
  bool _single;
};

/// Mean of 3 points, bases e_x on point 0 and e_y on point 2: orthonormal as 6-vectors.
QByteArray orthonormalModel(QDataStream::FloatingPointPrecision precision)
{
  StreamWriter w(precision);
  // Field order: version 1, mean, number of bases, the bases as point lists, number of variances,
  // variances. With doubles this takes 184 bytes, with floats 104.
  w.u32(1).points({{1, 2}, {3, 4}, {5, 6}});
  w.u32(2).points({{1, 0}, {0, 0}, {0, 0}}).points({{0, 0}, {0, 0}, {0, 1}});
  w.u32(2).real(4).real(9);
  return w.bytes();
}

LinearShapeModel2Df orthonormalFloatModel()
{
  QDataStream in(orthonormalModel(QDataStream::SinglePrecision));
  in.setVersion(QDataStream::Qt_4_5);
  LinearShapeModel2Df model;
  load(in, model);
  return model;
}

LinearShapeModel3D model3D()
{
  // These bases are not orthonormal, the second having length sqrt(5), so this model suits
  // building shapes but not recovering weights by projection.
  std::vector<dVector3> mean{{0, 0, 0}, {1, 0, 0}};
  std::vector<std::vector<dVector3>> bases{{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, 2}}};
  return LinearShapeModel3D(mean, bases);
}

TEST(LinearShapeModel, builtModelHasUnitVariancesAndUsesEveryGivenWeight)
{
  const LinearShapeModel3D model = model3D();
  EXPECT_EQ(model.variances(), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(model.numberOfPoints(), 2u);

  // Starts with one stale point to show that the output is replaced and resized, not added to. No
  // weights at all yield the mean.
  std::vector<dVector3> shape{{9, 9, 9}};
  model.computeShape(std::vector<double>{}, shape);
  EXPECT_EQ(shape, model.mean());

  model.computeShape(std::vector<double>{2.0, -1.0}, shape);
  // Point 0 is (0, 0, 0) + 2 (1, 0, 0) - (0, 0, 1) and point 1 is (1, 0, 0) + 2 (0, 1, 0) - (0, 0,
  // 2).
  EXPECT_EQ(shape, (std::vector<dVector3>{{2, 0, -1}, {1, 2, -2}}));

  // Normalised weights are the plain ones when every variance is 1.
  std::vector<dVector3> same;
  model.computeShapeFromNormalisedWeights(std::vector<double>{2.0, -1.0}, same);
  EXPECT_EQ(same, shape);
}

TEST(LinearShapeModel, preconditionsFailWithTheirTextsAndLeaveTheOutputAlone)
{
  const LinearShapeModel3D model = model3D();
  std::vector<dVector3> shape{{7, 7, 7}};
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              model.computeShape(std::vector<double>{1, 2, 3}, shape);
            }),
            preconditionFailed("weights.size() <= _bases.size()"));
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              model.computeShapeFromNormalisedWeights(std::vector<double>{1, 2, 3}, shape);
            }),
            preconditionFailed("weights.size() <= _bases.size()"));
  // The weight count is tested before anything is written, so a failed call keeps the caller's
  // shape.
  EXPECT_EQ(shape, (std::vector<dVector3>{{7, 7, 7}}));

  // The basis has two points and the mean only one.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([] {
              LinearShapeModel3D({{0, 0, 0}}, {{{1, 0, 0}, {0, 1, 0}}});
            }),
            preconditionFailed("basis.size() == _mean.size()"));
}

TEST(LinearShapeModel, coefficientsOfOrthonormalBasesGiveBackTheWeights)
{
  const LinearShapeModel2Df model = orthonormalFloatModel();

  std::vector<fVector2> shape;
  // The shape becomes (1.5, 2), (3, 4), (5, 4). Subtracting the mean and projecting on each basis
  // gives 0.5 and -2; the variances 4 and 9 play no part here.
  model.computeShape(std::vector<float>{0.5f, -2.0f}, shape);
  const auto c = model.computeCoefficients(shape);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0], 0.5f);
  EXPECT_FLOAT_EQ(c[1], -2.0f);

  // The optional count keeps the leading coefficients and drops the rest; without it there is one
  // per basis.
  const auto first = model.computeCoefficients(shape, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FLOAT_EQ(first[0], 0.5f);

  const auto zeros = model.computeCoefficients(model.mean());
  EXPECT_EQ(zeros[0], 0.0f);
  EXPECT_EQ(zeros[1], 0.0f);

  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { (void)model.computeCoefficients(shape, 3); }),
            preconditionFailed("num_coeffs <= numberOfBases()"));
  // The shape's length is tested before the count.
  std::vector<fVector2> short_shape(2);
  // Both arguments are wrong here, so the text tells which test comes first.
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { (void)model.computeCoefficients(short_shape, 3); }),
            preconditionFailed("shape.size() == _mean.size()"));
}

TEST(LinearShapeModel, normalisedWeightMovesByTheDeviation)
{
  const LinearShapeModel2Df model = orthonormalFloatModel();

  // Variance 4 on basis 0: a weight of 1 moves point 0 by twice basis 0.
  std::vector<fVector2> shape;
  model.computeShapeFromNormalisedWeights(std::vector<float>{1.0f}, shape);
  EXPECT_EQ(shape, (std::vector<fVector2>{{3, 2}, {3, 4}, {5, 6}}));

  // The second overload takes a vector type instead of std::vector. Variance 9 on basis 1 makes a
  // weight of 1 move point 2 by 3 in y, from 6 to 9.
  ov::vector::fVector weights(2);
  weights[0] = 0.0f;
  weights[1] = 1.0f;
  model.computeShapeFromNormalisedWeights(weights, shape);
  EXPECT_EQ(shape, (std::vector<fVector2>{{1, 2}, {3, 4}, {5, 9}}));
}

TEST(LinearShapeModel, readsDoubleStreamAndReplacesWhatTheModelHeld)
{
  LinearShapeModel2Dd model;
  QDataStream in(orthonormalModel(QDataStream::DoublePrecision));
  in.setVersion(QDataStream::Qt_4_5);
  load(in, model);
  EXPECT_EQ(model.mean(), (std::vector<dVector2>{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(model.numberOfBases(), 2u);
  EXPECT_EQ(model.variances(), (std::vector<double>{4, 9}));
  // Nothing may remain unread, since a model can be followed by other data in the same stream.
  EXPECT_TRUE(in.atEnd());

  StreamWriter empty(QDataStream::DoublePrecision);
  // Version 1 with three zero counts is a valid empty model; loading it over a filled one must
  // leave nothing of the old mean, bases or variances.
  empty.u32(1).u32(0).u32(0).u32(0);
  QDataStream in2(empty.bytes());
  in2.setVersion(QDataStream::Qt_4_5);
  load(in2, model);
  EXPECT_TRUE(model.mean().empty());
  EXPECT_EQ(model.numberOfBases(), 0u);
  EXPECT_TRUE(model.variances().empty());
}

TEST(LinearShapeModel, damagedStreamsFailWithTheirStatus)
{
  const auto status = [](const char* name) {
    return std::string("File load failed: QDataStreamStatus : ") + name;
  };
  const QByteArray good = orthonormalModel(QDataStream::DoublePrecision);

  struct Case
  {
    const char* what;
    QByteArray bytes;
    const char* status;
  };
  // Each stream has one defect. Values that contradict each other must report corrupt data, while
  // missing bytes must report a read past the end.
  StreamWriter version2(QDataStream::DoublePrecision);
  version2.u32(2).points({});
  StreamWriter short_basis(QDataStream::DoublePrecision);
  short_basis.u32(1).points({{1, 2}, {3, 4}}).u32(1).points({{1, 0}}).u32(1).real(1);
  StreamWriter few_variances(QDataStream::DoublePrecision);
  few_variances.u32(1).points({{1, 2}}).u32(2).points({{1, 0}}).points({{0, 1}}).u32(1).real(1);
  StreamWriter huge_count(QDataStream::DoublePrecision);
  // The count promises about four billion points with no bytes behind it.
  huge_count.u32(1).u32(0xFFFFFFFFu);
  StreamWriter huge_bases(QDataStream::DoublePrecision);
  huge_bases.u32(1).points({}).u32(0x7FFFFFFFu);
  const Case cases[] = {
      {"version 2", version2.bytes(), "ReadCorruptData"},
      {"cut inside the bases", good.left(4 + 4 + 48 + 4 + 4 + 20), "ReadPastEnd"},
      {"a basis shorter than the mean", short_basis.bytes(), "ReadCorruptData"},
      {"fewer variances than bases", few_variances.bytes(), "ReadCorruptData"},
      {"a mean count past the end", huge_count.bytes(), "ReadPastEnd"},
      {"a basis count past the end", huge_bases.bytes(), "ReadPastEnd"},
      {"empty", QByteArray(), "ReadPastEnd"},
  };
  for (const Case& c : cases) {
    // A fresh model per case, so no case depends on what a failed load left behind.
    LinearShapeModel2Dd model;
    QDataStream in(c.bytes);
    in.setVersion(QDataStream::Qt_4_5);
    EXPECT_EQ(messageOf<ov::exception::InternalException>([&] { load(in, model); }), status(c.status)) << c.what;
  }
}

} // namespace linear_shape_model_test
