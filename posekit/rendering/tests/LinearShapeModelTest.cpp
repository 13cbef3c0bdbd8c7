// The linear shape model: shapes from weights, weights from shapes, and its stream
// form with every way a stream can end early.

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

namespace linear_shape_model_test {

using HeadModelPack::LinearShapeModel;
using rendering_test::failureOf;
using rendering_test::isFatal;
using ov::vector::dVector2;
using ov::vector::dVector3;

using Model2 = LinearShapeModel<dVector2>;
using Shape2 = std::vector<dVector2>;

/// Three points; two orthonormal bases over their six coordinates.
Model2 orthonormal()
{
  // The first basis has s in two coordinates, so its squared length is 0.5 + 0.5 = 1. The second
  // has its single 1 where the first has 0, so their dot product is 0.
  const double s = std::sqrt(0.5);
  return Model2({{1, 2}, {3, 4}, {5, 6}}, {{{s, 0}, {s, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 1}}});
}

TEST(LinearShapeModel, ShapesFromWeights)
{
  const Model2 model = orthonormal();
  EXPECT_EQ(model.numBases(), 2u);
  // No mode values were given to the constructor; the model is expected to fill in 1.0 for each
  // basis.
  EXPECT_EQ(model.modeValues(), (std::vector<double>{1.0, 1.0}));
  // One stale point, so the test also shows that computeShape replaces old content and size. With
  // no weights the result is the mean itself.
  Shape2 shape = {{9, 9}};
  model.computeShape(std::vector<double>{}, shape);
  EXPECT_EQ(shape, model.mean());
  model.computeShape(std::vector<double>{2.0, 3.0}, shape);
  const double s = std::sqrt(0.5);
  // Weight 2 moves x of the first two points by 2 * s, about 1.414; weight 3 moves y of the last
  // point from 6 to 9.
  EXPECT_EQ(shape, (Shape2{{1 + 2 * s, 2}, {3 + 2 * s, 4}, {5, 6 + 3}}));
  // Fewer weights than bases are allowed: the second basis then adds nothing and the last point is
  // back at (5, 6).
  ov::vector::dVector weights(1);
  weights[0] = 2.0;
  model.computeShape(weights, shape);
  EXPECT_EQ(shape, (Shape2{{1 + 2 * s, 2}, {3 + 2 * s, 4}, {5, 6}}));

  EXPECT_TRUE(isFatal(failureOf([&] { model.computeShape(std::vector<double>{1, 2, 3}, shape); }),
                      "Precondition failure: weights.size() <= _bases.size()"));
  // The dVector overload has to refuse too many weights as well, even when they are all zero.
  ov::vector::dVector three(3);
  three.fill(0.0);
  EXPECT_TRUE(isFatal(failureOf([&] { model.computeShape(three, shape); }),
                      "Precondition failure: weights.size() <= _bases.size()"));
}

TEST(LinearShapeModel, WeightsFromShapes)
{
  const Model2 model = orthonormal();
  Shape2 shape;
  model.computeShape(std::vector<double>{0.25, -1.5}, shape);
  // A count of 0 asks for the coefficients of all bases, here two. As the bases are orthonormal,
  // projecting the offset from the mean gives the weights back: 0.25 * (0.5 + 0.5) = 0.25.
  const ov::vector::dVector all = model.computeCoefficients(shape, 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NEAR(all[0], 0.25, 1e-15);
  EXPECT_NEAR(all[1], -1.5, 1e-15);
  const ov::vector::dVector first = model.computeCoefficients(shape, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0], 0.25, 1e-15);

  EXPECT_TRUE(isFatal(failureOf([&] { model.computeCoefficients(shape, 3); }),
                      "Precondition failure: num_coeffs <= numBases()"));
  // Both arguments are bad here, two points for a mean of three and three coefficients for two
  // bases. The expected message fixes the order of the checks: the shape comes first.
  EXPECT_TRUE(isFatal(failureOf([&] { model.computeCoefficients(Shape2(2), 3); }),
                      "Precondition failure: shape.size() == _mean.size()"));
}

TEST(LinearShapeModel, ThreeDimensionalModelsFromData)
{
  // One point and one basis along z, so weight 2 takes z from 3 to 3 + 2 * 1 = 5.
  const LinearShapeModel<dVector3> model({{1, 2, 3}}, {{{0, 0, 1}}});
  std::vector<dVector3> shape;
  model.computeShape(std::vector<double>{2.0}, shape);
  EXPECT_EQ(shape, std::vector<dVector3>{dVector3(1, 2, 5)});
  // One basis without points against a mean of one point: each basis must be as long as the mean.
  EXPECT_TRUE(isFatal(failureOf([] { LinearShapeModel<dVector3>({{1, 2, 3}}, {{}}); }),
                      "Precondition failure: _bases[i].size() == _mean.size()"));
  const LinearShapeModel<dVector3> copy = model;
  EXPECT_EQ(copy.bases(), model.bases());
}

/// The stream form of a model, written as its readers expect it.
QByteArray streamOf(quint32 version, const Shape2& mean, const std::vector<Shape2>& bases,
                    const std::vector<double>& values)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // The casts fix each count at 4 bytes whatever the width of size_t; a reader would lose its
  // place otherwise.
  out << version << quint32(mean.size());
  for (const dVector2& p : mean)
    out << p.x() << p.y();
  out << quint32(bases.size());
  for (const Shape2& basis : bases) {
    out << quint32(basis.size());
    for (const dVector2& p : basis)
      out << p.x() << p.y();
  }
  out << quint32(values.size());
  for (double v : values)
    out << v;
  return bytes;
}

// Both devices are made before the stream, so they outlive it. With sequential set, the bytes come
// from a device that cannot report how many are left.
QDataStream::Status readInto(const QByteArray& bytes, Model2& model, bool sequential = false)
{
  QBuffer buffer;
  ov::test::SequentialReadDevice pipe(bytes);
  QIODevice* device = &pipe;
  if (!sequential) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    device = &buffer;
  }
  QDataStream in(device);
  in >> model;
  return in.status();
}

const Shape2 kMean = {{1, 2}, {3, 4}};
// Three bases over two points, so a mix-up of the two counts would show.
const std::vector<Shape2> kBases = {{{1, 0}, {0, 1}}, {{0, 1}, {1, 0}}, {{2, 2}, {3, 3}}};

TEST(LinearShapeModelStream, ReadsVersionOne)
{
  for (bool sequential : {false, true}) {
    Model2 model;
    EXPECT_EQ(readInto(streamOf(1, kMean, kBases, {0.5, 0.25, 0.125}), model, sequential),
              QDataStream::Ok);
    EXPECT_EQ(model.mean(), kMean);
    EXPECT_EQ(model.bases(), kBases);
    EXPECT_EQ(model.modeValues(), (std::vector<double>{0.5, 0.25, 0.125}));
  }
}

TEST(LinearShapeModelStream, AnotherVersionChangesNothing)
{
  Model2 model;
  ASSERT_EQ(readInto(streamOf(1, kMean, kBases, {1, 1, 1}), model), QDataStream::Ok);
  // The second stream holds a different mean and no bases, so any part of it that reached the
  // model would show below.
  EXPECT_EQ(readInto(streamOf(2, {{7, 7}}, {}, {}), model), QDataStream::ReadCorruptData);
  EXPECT_EQ(model.mean(), kMean);
  EXPECT_EQ(model.bases(), kBases);
  EXPECT_EQ(model.modeValues().size(), 3u);
}

TEST(LinearShapeModelStream, AStreamEndingInsideTheBases)
{
  // The whole stream has 180 bytes. The cut below comes to 44 + 36 + 20 = 100, so the second basis
  // announces two points and delivers one.
  const QByteArray whole = streamOf(1, kMean, kBases, {1, 1, 1});
  // Version, mean (4 + 2 × 16 bytes), base count, the first basis and half of the second.
  const int cut = 4 + 4 + 32 + 4 + (4 + 32) + (4 + 16);
  for (bool sequential : {false, true}) {
    Model2 model;
    EXPECT_NE(readInto(whole.left(cut), model, sequential), QDataStream::Ok);
    EXPECT_EQ(model.mean(), kMean);
    // The list already has the announced three entries when the data runs out, so the unread third
    // basis is there but empty.
    ASSERT_EQ(model.bases().size(), 3u) << sequential;
    EXPECT_EQ(model.bases()[0], kBases[0]);
    EXPECT_TRUE(model.bases()[2].empty());
    EXPECT_TRUE(model.modeValues().empty());
  }
}

TEST(LinearShapeModelStream, CountsBeyondTheStreamAllocateNothing)
{
  const struct
  {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"mean", [] {
         QByteArray b;
         // Announces the largest 32-bit count of points, but the two doubles that follow make just
         // one.
         QDataStream(&b, QIODevice::WriteOnly) << quint32(1) << quint32(0xFFFFFFFF) << 1.0 << 2.0;
         return b;
       }()},
      {"bases", [] {
         QByteArray b;
         QDataStream(&b, QIODevice::WriteOnly) << quint32(1) << quint32(0) << quint32(0xFFFFFFFF);
         return b;
       }()},
      {"a basis", [] {
         QByteArray b;
         QDataStream(&b, QIODevice::WriteOnly)
             << quint32(1) << quint32(0) << quint32(1) << quint32(0xFFFFFFF0);
         return b;
       }()},
      {"mode values", [] {
         QByteArray b;
         QDataStream(&b, QIODevice::WriteOnly)
             << quint32(1) << quint32(0) << quint32(0) << quint32(0x7FFFFFFF) << 1.0;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    for (bool sequential : {false, true}) {
      Model2 model;
      EXPECT_EQ(readInto(c.bytes, model, sequential), QDataStream::ReadPastEnd) << c.what;
      // A device that cannot tell its size costs at most one chunk of elements.
      EXPECT_LE(model.mean().size(), ov::io::detail::kVectorLoadChunk) << c.what;
      EXPECT_LE(model.bases().size(), ov::io::detail::kVectorLoadChunk) << c.what;
      // A buffer knows its remaining bytes, so an impossible count can be refused before anything
      // is allocated. One basis is allowed because the "a basis" case truthfully announces one.
      if (!sequential) {
        EXPECT_TRUE(model.mean().empty()) << c.what;
        EXPECT_TRUE(model.modeValues().empty()) << c.what;
        EXPECT_LE(model.bases().size(), 1u) << c.what;
      }
    }
  }
}

} // namespace linear_shape_model_test
