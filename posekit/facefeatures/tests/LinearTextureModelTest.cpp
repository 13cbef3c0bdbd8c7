/*
 * Checks how a linear texture model is loaded from a binary stream and how it turns coefficients
 * into patch images and back, plus the inner product over image regions. Records are composed in
 * memory, from the SmallTexture fixture or field by field, and passed through read, which loads a
 * fresh model. The fixture keeps the numbers a record was written from, so results are compared
 * with values worked out apart from the model. Refusals are checked by exception type and message
 * text, so rewording a condition in the library breaks these tests.
 */
#include "posekit/facefeatures/LinearTextureModel.h"

#include "ClmTesting.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ops/Create.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cstring>

namespace linear_texture_model_test {

using namespace ov_ks_fsv2::kelp;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;
using test::ModelStreamWriter;
using test::Patch;
using test::Texture;

// RefusedRecords compares these as prefixes, so whatever a message says after the stream status is
// left open.
const std::string kCorrupt = "File load failed: QDataStreamStatus : ReadCorruptData";
const std::string kPastEnd = "File load failed: QDataStreamStatus : ReadPastEnd";

// Must run before the first read. From version 4.6 on, QDataStream takes a float as 8 bytes by
// default; with Qt_4_5 the width follows the type being read, which fits the 4-byte floats of
// these records.
QDataStream& open(QDataStream& in)
{
  in.setVersion(QDataStream::Qt_4_5);
  return in;
}

// Bytes left over after the record go unnoticed here; the marker in
// PlainRecordsOfBothVersionsAndTheTrailingBool covers them.
LinearTextureModel read(const QByteArray& bytes)
{
  QDataStream in(bytes);
  LinearTextureModel model;
  load(open(in), model);
  return model;
}

std::string loadFailure(const QByteArray& bytes)
{
  return messageOf<ov::exception::LoadException>([&] { (void)read(bytes); });
}

// The offset counts bytes, so x = 2 starts 8 bytes into the row. memcpy avoids assumptions about
// alignment and aliasing. There is no range check.
float pixel(const Image<GRAY_32F>& image, int x, int y)
{
  float v = 0;
  std::memcpy(&v, image.rowPointer(y) + 4 * x, 4);
  return v;
}

void expectImageEquals(const Patch& expected, const Image<GRAY_32F>& image, float tolerance)
{
  // A failed ASSERT leaves just this function, which keeps the loops from reading outside a
  // smaller image; the calling test goes on. A tolerance of 0 demands equal values.
  ASSERT_EQ(image.cols(), expected.cols);
  ASSERT_EQ(image.rows(), expected.rows);
  for (int y = 0; y < expected.rows; ++y)
    for (int x = 0; x < expected.cols; ++x)
      EXPECT_NEAR(pixel(image, x, y), expected.at(x, y), tolerance) << x << ", " << y;
}

/// Two patches of different sizes, three orthonormal bases.
struct SmallTexture
{
  Texture mean;
  // Indexed as bases[k][patch], with the patches in the order and sizes of mean.
  std::vector<Texture> bases;
  // Needs one entry per basis, or the reader refuses the record.
  std::vector<float> variances{9.0f, 4.0f, 1.0f};

  SmallTexture()
  {
    mean.push_back(test::blob(4, 3, 1, 1, 1.0));
    mean.push_back(test::blob(3, 5, 1, 2, 1.5));
    std::mt19937 rng(3);
    // A vector spans both patches: 4 * 3 = 12 values for the first and 3 * 5 = 15 for the second.
    // Orthonormality holds for the whole texture, not for a patch alone, so a projection has to be
    // summed over both.
    const auto dirs = test::orthonormalVectors(3, 12 + 15, rng);
    for (const auto& d : dirs) {
      Texture basis;
      basis.push_back(Patch{4, 3, std::vector<float>(d.begin(), d.begin() + 12)});
      basis.push_back(Patch{3, 5, std::vector<float>(d.begin() + 12, d.end())});
      bases.push_back(basis);
    }
  }
  QByteArray stream(quint32 version = 1, unsigned bits = 0) const
  {
    return ModelStreamWriter().textureRecord(version, bits, mean, bases, variances).bytes();
  }
  /// mean + sum of c[k] basis k.
  Patch combination(std::size_t patch, const std::vector<float>& c) const
  {
    // c may be shorter than bases, the rest then counting as zero; a longer one would index past
    // the end.
    Patch p = mean[patch];
    for (std::size_t k = 0; k < c.size(); ++k)
      for (std::size_t i = 0; i < p.values.size(); ++i)
        p.values[i] += c[k] * bases[k][patch].values[i];
    return p;
  }
};

std::shared_ptr<Image<GRAY_32F>> imageOf(const Patch& p)
{
  auto image = std::make_shared<Image<GRAY_32F>>(ov::vector::iVector2(p.cols, p.rows));
  // Copies row by row because image rows may be padded, while the patch values lie without gaps.
  // The source offset counts floats, the length bytes.
  for (int y = 0; y < p.rows; ++y)
    std::memcpy(image->rowPointer(y), p.values.data() + y * p.cols, 4u * p.cols);
  return image;
}

ov::vector::fVector coefficients(const std::vector<float>& values)
{
  ov::vector::fVector c(static_cast<unsigned>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    c[static_cast<unsigned>(i)] = values[i];
  return c;
}

TEST(LinearTextureModel, ComputeTextureAddsTheWeightedBasesToTheMean)
{
  const SmallTexture t;
  const LinearTextureModel model = read(t.stream());
  LinearTextureModel::FloatTexture texture;
  model.computeTexture(coefficients({}), texture);
  ASSERT_EQ(texture.size(), 2u);
  expectImageEquals(t.mean[0], *texture[0], 0.0f);
  expectImageEquals(t.mean[1], *texture[1], 0.0f);
  EXPECT_NE(texture[0].get(), &model.meanImage(0)) << "a copy, not the model's image";

  // Two weights for three bases: the third basis adds nothing. The texture still holds the images
  // of the first call, which must be overwritten, not added to.
  model.computeTexture(coefficients({0.5f, -2.0f}), texture);
  expectImageEquals(t.combination(0, {0.5f, -2.0f}), *texture[0], 1e-5f);
  expectImageEquals(t.combination(1, {0.5f, -2.0f}), *texture[1], 1e-5f);

  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              model.computeTexture(coefficients({1, 2, 3, 4}), texture);
            }),
            preconditionFailed("coeff.size() <= _bases.size()"));
}

TEST(LinearTextureModel, ComputeTextureReusesHeldImagesCreatesMissingOnesAndDropsExtras)
{
  const LinearTextureModel model = read(SmallTexture().stream());
  auto held = std::make_shared<Image<GRAY_32F>>(ov::vector::iVector2(7, 7));
  // The model has two patches, so this offers an image of the wrong size, a null entry and a
  // surplus one. The first must keep its address while changing from 7 x 7 to 4 x 3; held keeps it
  // alive, which makes the address comparison meaningful.
  LinearTextureModel::FloatTexture texture{held, nullptr, std::make_shared<Image<GRAY_32F>>()};
  model.computeTexture(coefficients({1.0f}), texture);
  ASSERT_EQ(texture.size(), 2u);
  EXPECT_EQ(texture[0].get(), held.get());
  EXPECT_EQ(held->cols(), 4);
  EXPECT_EQ(held->rows(), 3);
  ASSERT_NE(texture[1], nullptr);
  EXPECT_EQ(texture[1]->cols(), 3);
}

TEST(LinearTextureModel, CoefficientsAreThePlainProjections)
{
  const SmallTexture t;
  const LinearTextureModel model = read(t.stream());
  // The mean minus itself is exactly zero, so the coefficients are compared without tolerance.
  LinearTextureModel::FloatTexture mean{imageOf(t.mean[0]), imageOf(t.mean[1])};
  const auto zero = model.computeCoefficients(mean);
  ASSERT_EQ(zero.size(), 3u) << "0 asks for all K";
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(zero[k], 0.0f);

  // Orthonormal bases give the weights back, unscaled by the variances.
  LinearTextureModel::FloatTexture shifted{imageOf(t.combination(0, {1.5f, 0.0f, -0.25f})),
                                           imageOf(t.combination(1, {1.5f, 0.0f, -0.25f}))};
  // Asks for two of three, so the -0.25 of the last basis is left out. Scaling by the standard
  // deviation, sqrt(9) = 3, would turn the first value into 0.5.
  const auto c = model.computeCoefficients(shifted, 2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0], 1.5f, 1e-5f);
  EXPECT_NEAR(c[1], 0.0f, 1e-5f);

  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              (void)model.computeCoefficients(LinearTextureModel::FloatTexture{mean[0]});
            }),
            preconditionFailed("texture.size() == _mean.size()"));
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { (void)model.computeCoefficients(mean, 4); }),
            preconditionFailed("num_coeffs <= _bases.size()"));
}

TEST(LinearTextureModel, ConstantBytePatchesProjectAsZeroPatches)
{
  const SmallTexture t;
  const LinearTextureModel model = read(t.stream());
  LinearTextureModel::ByteTexture bytes;
  LinearTextureModel::FloatTexture zeros;
  for (const Patch& p : t.mean) {
    auto b = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(p.cols, p.rows));
    // A flat byte patch has to act like a patch of zeros before the mean is subtracted, instead of
    // being projected at its raw level of 77.
    ov::image::ops::create::set<GRAY_8U>(77, *b);
    bytes.push_back(b);
    auto z = std::make_shared<Image<GRAY_32F>>(ov::vector::iVector2(p.cols, p.rows));
    ov::image::ops::create::set<GRAY_32F>(0.0f, *z);
    zeros.push_back(z);
  }
  const auto from_bytes = model.computeCoefficients(bytes);
  const auto from_zeros = model.computeCoefficients(zeros);
  ASSERT_EQ(from_bytes.size(), 3u);
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(from_bytes[k], from_zeros[k]);
    EXPECT_NE(from_zeros[k], 0.0f) << "the mean is subtracted";
  }
}

TEST(LinearTextureModelStream, PlainRecordsOfBothVersionsAndTheTrailingBool)
{
  const SmallTexture t;
  // Version 2 with width 0 holds the same fields as version 1 without its bool.
  QByteArray v2 = t.stream(2, 0);
  QByteArray v1 = t.stream(1, 0);
  ASSERT_EQ(v1.size(), v2.size());
  // Version 1 is a 4-byte version, the fields and a 1-byte bool; version 2 is a 4-byte version, a
  // 1-byte width and the fields. The sizes are therefore equal, and cutting 4 bytes in front and 1
  // behind, or 5 in front, leaves the shared part.
  EXPECT_EQ(v1.mid(4, v1.size() - 5), v2.mid(5));

  const quint32 marker = 0xfeedbeef;
  for (const QByteArray& record : {v1, v2}) {
    // If load left the bool of version 1 unread, the marker would be read one byte early and come
    // out as another number.
    QByteArray bytes = ModelStreamWriter().raw(record).u32(marker).bytes();
    QDataStream in(bytes);
    LinearTextureModel model;
    load(open(in), model);
    EXPECT_EQ(model.numberOfBits(), 0u);
    EXPECT_EQ(model.numberOfPatches(), 2u);
    EXPECT_EQ(model.numberOfBases(), 3u);
    EXPECT_EQ(model.variances(), t.variances);
    expectImageEquals(t.bases[2][1], model.basisImage(2, 1), 0.0f);
    quint32 next = 0;
    in >> next;
    EXPECT_EQ(next, marker) << "what follows the record is read from its own place";
  }
}

TEST(LinearTextureModelStream, PackedImagesDecodeTheirCodes)
{
  // A 20 x 30 mean image of width 6: 600 codes of 6 bits in 450 bytes.
  std::vector<int> codes(600, 0);
  // The largest 6-bit code, 31 = 2^5 - 1, stands for the full scale: a value is offset + code / 31
  // * scale, so 31 gives 2.5 and -31 gives -1.5. Index 599 = 29 * 20 + 19 is pixel (19, 29).
  codes[1] = 31;
  codes[2] = -31;
  codes[599] = 15;
  const float offset = 0.5f;
  const float scale = 2.0f;
  ModelStreamWriter w;
  // With a nonzero width the image and basis counts take 16 bits; plain records use 32.
  w.u32(2).u8(6).u16(1);
  w.packedCodes(6, 20, 30, offset, scale, codes);
  w.u16(0).floats({});
  const QByteArray bytes = w.bytes();
  // The 16 are the image header: two 16-bit sizes, two floats and a 32-bit byte count. The final 4
  // hold the length of the empty variance list.
  EXPECT_EQ(bytes.size(), 4 + 1 + 2 + 16 + 450 + 2 + 4);

  const LinearTextureModel model = read(bytes);
  EXPECT_EQ(model.numberOfBits(), 6u);
  const auto& image = model.meanImage(0);
  EXPECT_EQ(image.cols(), 20);
  EXPECT_EQ(image.rows(), 30);
  EXPECT_EQ(pixel(image, 0, 0), offset);
  EXPECT_EQ(pixel(image, 1, 0), offset + scale);
  EXPECT_EQ(pixel(image, 2, 0), offset - scale);
  // Compared without tolerance, so the expression repeats the order of rounding: the scaled code
  // becomes a float first, then the offset is added and the sum rounded again, about 1.468.
  EXPECT_EQ(pixel(image, 19, 29), static_cast<float>(static_cast<float>(15.0 / 31.0 * 2.0) + 0.5));

  // A whole packed model reads like its plain form within the coding's step.
  const SmallTexture t;
  const LinearTextureModel packed = read(t.stream(2, 8));
  EXPECT_EQ(packed.numberOfBits(), 8u);
  expectImageEquals(t.bases[1][0], packed.basisImage(1, 0), 0.01f);
  expectImageEquals(t.mean[1], packed.meanImage(1), 0.05f);
}

TEST(LinearTextureModelStream, RefusedRecords)
{
  const SmallTexture t;
  // One 2 x 2 image with 16 data bytes, enough for four codes of up to 32 bits. Widths 25 and 32
  // are thus refused for the width itself, not for missing data.
  auto packedWith = [](unsigned bits) {
    ModelStreamWriter w;
    w.u32(2).u8(static_cast<quint8>(bits)).u16(1);
    w.u16(2).u16(2).f32(0).f32(1).u32(16).raw(QByteArray(16, '\0'));
    return w.u16(0).floats({}).bytes();
  };
  auto checkFailure = [](const QByteArray& bytes) {
    return messageOf<ov::debug::detail::CheckconditionException>([&] { (void)read(bytes); });
  };
  EXPECT_NE(checkFailure(packedWith(1)).find("Checkcondition failed: "), std::string::npos);
  EXPECT_NE(checkFailure(packedWith(33)).find("Checkcondition failed: "), std::string::npos);
  EXPECT_EQ(checkFailure(packedWith(25)),
            "An internal error has occured: Checkcondition failed: false");
  EXPECT_EQ(checkFailure(packedWith(32)),
            "An internal error has occured: Checkcondition failed: false");
  EXPECT_NO_THROW((void)read(packedWith(24)));

  // Too few data bytes for the codes are refused before anything is unpacked.
  {
    ModelStreamWriter w;
    w.u32(2).u8(6).u16(1).packedCodes(6, 20, 30, 0, 1, std::vector<int>(600, 0), 449);
    // Missing code bytes surface as a LoadException, unlike a bad width, which raises a
    // CheckconditionException.
    EXPECT_NE(loadFailure(w.u16(0).floats({}).bytes()).find("holds 449 bytes, needs 450"),
              std::string::npos);
  }

  struct Case
  {
    const char* what;
    QByteArray bytes;
    std::string failure;
  };
  Texture short_basis{t.bases[0][0]};
  // The number of images is right, but the second is 3 x 4 where the mean has 3 x 5.
  Texture wrong_size{t.bases[0][0], test::blob(3, 4, 1, 1, 1.0)};
  // The oversized counts must end in ReadPastEnd, not in a failed allocation. The basis count case
  // gives the mean 0 images so that reading gets as far as the basis count.
  const std::vector<Case> cases{
      {"version 3", ModelStreamWriter().u32(3).bytes(), kCorrupt},
      {"a basis with fewer images than the mean",
       ModelStreamWriter().textureRecord(1, 0, t.mean, {short_basis}, {1.0f}).bytes(), kCorrupt},
      {"a basis image of another size",
       ModelStreamWriter().textureRecord(1, 0, t.mean, {wrong_size}, {1.0f}).bytes(), kCorrupt},
      {"fewer variances than bases",
       ModelStreamWriter().textureRecord(1, 0, t.mean, t.bases, {1.0f, 2.0f}).bytes(), kCorrupt},
      {"more variances than bases",
       ModelStreamWriter().textureRecord(2, 0, t.mean, t.bases, {1, 2, 3, 4}).bytes(), kCorrupt},
      {"an image count the stream cannot hold", ModelStreamWriter().u32(1).u32(0x7fffffff).bytes(),
       kPastEnd},
      {"a basis count the stream cannot hold",
       ModelStreamWriter().u32(1).u32(0).u32(0xffffffff).bytes(), kPastEnd},
      {"a packed image count the stream cannot hold",
       ModelStreamWriter().u32(2).u8(6).u16(0xffff).bytes(), kPastEnd},
      {"a version 1 record without its bool", t.stream(1).left(t.stream(1).size() - 1), kPastEnd},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loadFailure(c.bytes).substr(0, c.failure.size()), c.failure) << c.what;
}

TEST(InnerProduct, SumsTheProductsOverTheRegionsAfterCheckingThemInOrder)
{
  using ov::geom::iRect2D;
  using ov_ks_fsv2::image::ops::arithmetic::innerProduct;
  const auto a = imageOf(Patch{3, 2, {1, 2, 3, 4, 5, 6}});
  const auto b = imageOf(Patch{2, 2, {10, 20, 30, 40}});
  // Regions are x, y, width, height. The one in a covers 2, 3, 5 and 6, so the sum is 20 + 60 +
  // 150 + 240 = 470.
  EXPECT_EQ(innerProduct(*a, iRect2D(1, 0, 2, 2), *b, iRect2D(0, 0, 2, 2)),
            2.0 * 10 + 3 * 20 + 5 * 30 + 6 * 40);
  auto failure = [&](const iRect2D& r0, const iRect2D& r1) {
    return messageOf<ov::debug::detail::PreconditionException>(
        [&] { (void)innerProduct(*a, r0, *b, r1); });
  };
  // Both regions stick out of their images; the first one is reported.
  EXPECT_EQ(failure(iRect2D(2, 0, 2, 2), iRect2D(1, 1, 2, 2)),
            preconditionFailed("src0.rect().contains(src0_roi)"));
  // The second region sticks out and the sizes differ as well, which shows that containment is
  // checked before size.
  EXPECT_EQ(failure(iRect2D(0, 0, 3, 2), iRect2D(1, 1, 2, 2)),
            preconditionFailed("src1.rect().contains(src1_roi)"));
  EXPECT_EQ(failure(iRect2D(0, 0, 3, 2), iRect2D(0, 0, 2, 2)),
            preconditionFailed("src0_roi.size() == src1_roi.size()"));
}

} // namespace linear_texture_model_test
