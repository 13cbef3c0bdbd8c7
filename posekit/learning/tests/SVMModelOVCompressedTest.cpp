/*
 * Checks the classifier that folds the support vectors of a two-class model into one matrix: a
 * weight row for a linear kernel, a square form for a quadratic one. Hand-written records become
 * kernel models, which are then compressed, and the resulting matrix and decision values are
 * compared with numbers worked out by hand. The stream tests feed in valid and damaged input and
 * check that a refused read leaves the former model in place. Expected failure texts quote
 * conditions of the model code word for word, so rewording a condition there breaks a test here.
 */
#include "posekit/learning/SVMModelOVCompressed.h"

#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

#include <sstream>

namespace svm_model_ov_compressed_test {

using ov::learning::svm::ModelDataTransform;
using ov::learning::svm::SVMModelOV;
using ov::learning::svm::SVMModelOVCompressed;
using ov::matrix::dMatrix;
using namespace ov::learning::test;
using Failure = ov::exception::detail::Exception<SVMModelOVCompressed>;

dMatrix matrix(unsigned rows, unsigned cols, std::initializer_list<double> elements)
{
  // The copy checks no bounds, so the list must not hold more than rows × cols values.
  dMatrix m(rows, cols);
  std::copy(elements.begin(), elements.end(), m.begin());
  return m;
}

// Support vectors (1, 0) and (0, 2), alphas 0.5 and -1, rho 0.25.
SVMModelOV linearModel()
{
  HandRecord r(C_SVC, LINEAR);
  r.rho = {0.25};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  // Record indices count from 1: {2, 2} puts the value 2 into the second component, which gives
  // the vector (0, 2).
  r.add({0.5}, {{1, 1}}).add({-1}, {{2, 2}});
  return kernelModelOf(r.model());
}

// One support vector (1, 2) with alpha 2, gamma 0.5, degree 2, coef0 0.
SVMModelOV quadraticModel()
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  r.param.gamma = 0.5;
  r.label = std::vector<int>{1, -1};
  // The one support vector belongs to the first label; the second label has none.
  r.n_sv = std::vector<int>{1, 0};
  r.add({2}, {{1, 1}, {2, 2}});
  return kernelModelOf(r.model());
}

// The compressed binary form with a 1 × 2 matrix, kernel and counts as given.
QByteArray compressedBytes(quint32 kernel, quint32 n_counts = 2, quint32 n_labels = 2,
                           bool matrix_present = true)
{
  // With the default arguments the stream is 79 bytes long. The two zero bytes after the first two
  // words say that neither transform vector is present; BinaryForm writes 1 there, followed by a
  // length and the elements.
  ModelStreamWriter w;
  w.u32(1).u32(1).u8(0).u8(0).u32(n_counts);
  for (quint32 i = 0; i < n_counts; ++i)
    w.u32(i + 1);
  // The first label is 1 and each further one is -1, so n_labels = 3 yields 1, -1, -1. The count
  // and the elements agree, which leaves the number itself as the reason for a refusal.
  w.u32(n_labels).u32(1);
  for (quint32 i = 1; i < n_labels; ++i)
    w.u32(static_cast<quint32>(-1));
  w.u32(kernel).f64(0.25).f64(0).u8(matrix_present ? 1 : 0);
  if (matrix_present)
    w.u32(1).u32(2).f64(0.5).f64(-2);
  return w.bytes();
}

SVMModelOVCompressed compressedOf(const QByteArray& bytes)
{
  QDataStream in(bytes);
  SVMModelOVCompressed model;
  model.inputFromStream(in);
  // Bytes left over would mean that reader and writer disagree about the layout. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(in.atEnd());
  return model;
}

TEST(SVMModelOVCompressed, LinearWeights)
{
  const SVMModelOVCompressed c(linearModel());
  // The row is the alpha-weighted sum of the support vectors: 0.5·(1, 0) − 1·(0, 2) = (0.5, −2).
  EXPECT_EQ(*c.preComputedClassificationData(), matrix(1, 2, {0.5, -2}));
  EXPECT_EQ(c.kernelType(), ov::learning::svm::kernel::LINEAR);
  EXPECT_EQ(c.numberOfSupportVectors(), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(c.gamma(), 0.0);
  double value = 0.0;
  EXPECT_FALSE(c.classify(vec({2, 1}), value));
  // 0.5·2 − 2·1 − 0.25 = −1.25. These numbers are exact in binary, so plain equality holds both
  // here and against the kernel model.
  EXPECT_EQ(value, -1.25);
  EXPECT_EQ(value, linearModel().decisionValue(vec({2, 1})));
  // The compressed form keeps no libsvm record, so there is no SVM type to report and no model
  // available, although classify works.
  EXPECT_EQ(c.svmType(), -1);
  EXPECT_FALSE(c.modelAvailable());
  EXPECT_EQ(preconditionOf([&] { c.decisionValueFast(vec({1})); }),
            preconditionFailed("test_data.dim() == _pre_computed_classification_data->cols()"));
}

TEST(SVMModelOVCompressed, QuadraticForm)
{
  const SVMModelOV kernel_model = quadraticModel();
  const std::shared_ptr<ov::learning::svm::SVMModelOVBase> compressed = kernel_model.compress();
  // The cast to a reference throws if compress() returns another class, so the test cannot go on
  // with the wrong type.
  const auto& c = dynamic_cast<const SVMModelOVCompressed&>(*compressed);
  // Each element is alpha·gamma²·s[i]·s[j]. Here 2·0.25 = 0.5 scales the products 1, 2, 2, 4 of
  // (1, 2) to 0.5, 1, 1, 2.
  EXPECT_EQ(*c.preComputedClassificationData(), matrix(2, 2, {0.5, 1, 1, 2}));
  // Summing the four elements for x = (1, 1) gives 4.5. The kernel form agrees: 2·(0.5·3)² = 4.5,
  // with no rho to subtract.
  EXPECT_EQ(c.decisionValueFast(vec({1, 1})), 4.5);
  EXPECT_EQ(kernel_model.decisionValue(vec({1, 1})), 4.5);
  EXPECT_TRUE(c.classify(vec({1, 1})));
  EXPECT_TRUE(*c.compress() == c);
  // Equality also compares the class, so two models that decide alike still differ when one is
  // compressed.
  EXPECT_FALSE(c == kernel_model);
}

TEST(SVMModelOVCompressed, OnlyLinearAndPureQuadraticTwoClassModelsCompress)
{
  struct Case
  {
    const char* what;
    int svm_type;
    int kernel;
    int degree;
    double coef0;
  };
  // A quadratic form can hold (gamma·s·x)² and nothing else. Degree 3 needs cubic terms, coef0 = 1
  // adds 2·gamma·s·x + 1, and rbf is no polynomial at all. The last two rows have a linear kernel
  // and are refused for their SVM type alone.
  const Case cases[] = {{"degree 3", C_SVC, POLY, 3, 0},
                        {"coef0 1", C_SVC, POLY, 2, 1},
                        {"rbf", C_SVC, RBF, 0, 0},
                        {"one_class", ONE_CLASS, LINEAR, 0, 0},
                        {"epsilon_svr", EPSILON_SVR, LINEAR, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandRecord r(c.svm_type, c.kernel);
    r.param.degree = c.degree;
    r.param.coef0 = c.coef0;
    r.param.gamma = 1;
    if (c.svm_type == C_SVC) {
      r.label = std::vector<int>{1, -1};
      r.n_sv = std::vector<int>{1, 0};
    }
    r.add({1}, {{1, 1}});
    const SVMModelOV model = kernelModelOf(r.model());
    EXPECT_EQ(messageOf<Failure>([&] { SVMModelOVCompressed compressed(model); }),
              "An internal error has occured: Compression of this SVM model type not supported");
  }
  // A kernel model without a record compresses to an empty model; the transform stays.
  SVMModelOVCompressed c(linearModel());
  c.setTransform(vec({1}), vec({2}));
  const ModelDataTransform transform = c.transform();
  // Assigning a kernel model replaces the matrix and the counts, which fall back to two zeros, but
  // not the transform set above.
  c = SVMModelOV();
  EXPECT_FALSE(c.hasInternalRepresentation());
  EXPECT_FALSE(c.preComputedClassificationData());
  EXPECT_EQ(c.numberOfSupportVectors(), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(c.transform(), transform);
}

TEST(SVMModelOVCompressed, BinaryForm)
{
  SVMModelOVCompressed c(linearModel());
  c.setTransform(vec({1, 2}), vec({3, 4}));
  ModelStreamWriter expected;
  // Each transform vector is a presence byte, a length and its elements. After them come the
  // counts, the labels, the kernel, rho, gamma and the matrix with its own presence byte and
  // dimensions.
  expected.u32(1).u32(1).u8(1).u32(2).f64(1).f64(2).u8(1).u32(2).f64(3).f64(4);
  expected.u32(2).u32(1).u32(1).u32(2).u32(1).u32(static_cast<quint32>(-1)).u32(0);
  expected.f64(0.25).f64(0).u8(1).u32(1).u32(2).f64(0.5).f64(-2);
  const QByteArray bytes = bytesOf([&](QDataStream& s) { c.outputToStream(s); });
  EXPECT_EQ(bytes.toHex(), expected.bytes().toHex());
  EXPECT_TRUE(compressedOf(bytes) == c);

  const SVMModelOVCompressed empty;
  // Writing needs a matrix, whereas reading accepts a stream whose presence byte is 0, as the next
  // test shows.
  EXPECT_EQ(preconditionOf([&] { bytesOf([&](QDataStream& s) { empty.outputToStream(s); }); }),
            preconditionFailed("_pre_computed_classification_data"));
}

TEST(SVMModelOVCompressed, RefusedAndUnevaluableBinaryStreams)
{
  SVMModelOVCompressed c(linearModel());
  const SVMModelOVCompressed before = c;
  // In turn: three counts, three labels, a kernel number outside the accepted range, and a stream
  // cut at byte 40, two bytes into rho (the kernel ends at byte 38).
  for (const QByteArray& bytes : {compressedBytes(0, 3), compressedBytes(0, 2, 3),
                                  compressedBytes(5), compressedBytes(0).left(40)}) {
    QDataStream in(bytes);
    EXPECT_NO_THROW(loadFailureOf([&] { c.inputFromStream(in); }));
    EXPECT_TRUE(c == before) << "a failed read keeps the model";
  }
  QDataStream three(compressedBytes(0, 3));
  EXPECT_EQ(loadFailureOf([&] { c.inputFromStream(three); }).message,
            loadFailedMessage("ReadCorruptData"));
  // Two words, two presence bytes and the count make 14 bytes. Stopping there means that a huge
  // count is turned down before anything is read or reserved for it.
  EXPECT_EQ(three.device()->pos(), 4 + 4 + 2 + 4) << "refused before its elements";

  // Kernels 2 to 4 load and fail at evaluation.
  for (const quint32 kernel : {2u, 3u, 4u}) {
    const SVMModelOVCompressed loaded = compressedOf(compressedBytes(kernel));
    EXPECT_EQ(messageOf<Failure>([&] {
                loaded.decisionValueFast(vec({1, 1}));
              }),
              "An internal error has occured: Invalid SVM kernel type");
  }
  // Without a matrix there is nothing to evaluate.
  const SVMModelOVCompressed no_matrix = compressedOf(compressedBytes(0, 2, 2, false));
  EXPECT_FALSE(no_matrix.hasInternalRepresentation());
  EXPECT_EQ(preconditionOf([&] {
              no_matrix.classify(vec({1, 1}));
            }),
            preconditionFailed("_has_internal_representation"));
  // The same bytes with kernel 0 evaluate normally, which shows that the failures above come from
  // the kernel number and the absent matrix.
  EXPECT_EQ(compressedOf(compressedBytes(0)).decisionValueFast(vec({2, 1})), -1.25);

  // A linear matrix of 2^28 rows and no columns (a fuzz input): the value comes from the first
  // row alone, never from a product of 2^28 elements.
  ModelStreamWriter tall;
  tall.u32(1).u32(1).u8(0).u8(0).u32(2).u32(1).u32(1).u32(2).u32(1).u32(1);
  tall.u32(0).f64(0.5).f64(0).u8(1).u32(1u << 28).u32(0);
  // An empty input matches the zero columns, the dot product is 0, and 0 − rho gives −0.5.
  EXPECT_EQ(compressedOf(tall.bytes()).decisionValueFast(Vector()), -0.5);
  // With no rows there is no weight row at all.
  ModelStreamWriter flat;
  flat.u32(1).u32(1).u8(0).u8(0).u32(2).u32(1).u32(1).u32(2).u32(1).u32(1);
  flat.u32(0).f64(0.5).f64(0).u8(1).u32(0).u32(2);
  // The input has two elements to match the two columns, so the dimension check passes and the row
  // check is the one that fails.
  EXPECT_EQ(checkconditionOf([&] {
              compressedOf(flat.bytes()).decisionValueFast(vec({1, 1}));
            }),
            checkconditionFailed("m.rows() > 0"));
}

TEST(SVMModelOVCompressed, TextForm)
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  // Neither 1/3 nor 0.1 has an exact binary form, so a writer with too few digits would show up in
  // the comparison after reading back.
  r.param.gamma = 1.0 / 3.0;
  r.rho = {0.1};
  r.label = std::vector<int>{-1, 1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({2}, {{1, 1}, {2, 2}}).add({-0.5}, {{2, 3}});
  const SVMModelOVCompressed c(kernelModelOf(r.model()));
  std::stringstream text;
  c.outputToStream(text);
  const auto& m = *c.preComputedClassificationData();
  std::ostringstream rows;
  // 17 significant digits are enough to restore any double exactly. The rows are printed from the
  // matrix itself since its elements, such as 2/9, are not exact either.
  rows.precision(17);
  rows << m(0, 0) << ' ' << m(0, 1) << " \n" << m(1, 0) << ' ' << m(1, 1) << " \n";
  EXPECT_EQ(text.str(), "input_data_offsets\ninput_data_factors\n"
                        "num_support_vectors 1 1\n"
                        "class_labels -1 1\n"
                        "kernel_type polynomial\n"
                        "rho 0.10000000000000001\n"
                        "gamma 0.33333333333333331\n"
                        "compressed_classification_data 2 2\n" +
                            rows.str());
  // rho and gamma keep all their digits, so the copy decides exactly as the original.
  SVMModelOVCompressed back;
  back.inputFromStream(text);
  EXPECT_TRUE(back == c);
  EXPECT_EQ(back.rho(), 0.1);

  const std::string head = "input_data_offsets\ninput_data_factors\nnum_support_vectors 1 1\n";
  struct Case
  {
    std::string text;
    const char* condition;
  };
  // Each text is well formed up to one defect, so the named condition is the first to fail. The
  // last one asks for about 2^64 elements and supplies none: the count is checked before an
  // element is read.
  const Case cases[] = {
      {"input_data_offsets\ninput_data_factors\nnum_support_vectors 1\n",
       "_num_support_vectors.size() == 2"},
      {head + "class_labels 1\n", "_class_labels.size() == 2"},
      {head + "class_labels 1 -1\nkernel_type linear\nrho 0.5 0.5\n", "rhos.size() == n_rho"},
      {head + "class_labels 1 -1\nkernel_type linear x\n", "regex_match(line, match, rex)"},
      {head + "class_labels 1 -1\nkernel_type linear\nrho 1\ngamma 0\n"
              "compressed_classification_data 1\n",
       "regex_match(line, match, rex)"},
      {head + "class_labels 1 -1\nkernel_type linear\nrho 1\ngamma 0\n"
              "compressed_classification_data 1 3\n1 2 \n",
       "stream >> value"},
      {head + "class_labels 1 -1\nkernel_type linear\nrho 1\ngamma 0\n"
              "compressed_classification_data 4294967295 4294967295\n",
       "count <= std::numeric_limits<std::uint32_t>::max()"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.text);
    std::istringstream in(bad.text);
    EXPECT_EQ(checkconditionOf([&] { back.inputFromStream(in); }),
              checkconditionFailed(bad.condition));
    // The same object goes through all the bad texts, so a read that changed it halfway would be
    // noticed here.
    EXPECT_TRUE(back == c);
  }
}

} // namespace svm_model_ov_compressed_test
