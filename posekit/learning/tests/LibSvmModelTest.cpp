/*
 * Pins the byte layout of libsvm model records and the rules for loading, saving, cloning and
 * comparing them. Most layout tests write the expected record by hand with a ModelStreamWriter,
 * save a model built by a HandRecord, compare the two byte strings as hex, then load the bytes and
 * compare the models. Malformed records are also written by hand and must fail in a particular
 * way: a load status, a failed checkcondition or a Boost conversion error. The support vectors
 * come last in a record, either dense with D values each or, when D is 0, sparse as counted index
 * and value pairs.
 */
#include "posekit/learning/LibSvmModel.h"

#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace lib_svm_model_test {

namespace libsvm = ov::learning::libsvm300;
using libsvm::operator==;
using namespace ov::learning::test;

QByteArray saved(const svm_model& model)
{
  return bytesOf([&](QDataStream& s) { libsvm::save(s, model); });
}

// Loads a record that must be valid. The atEnd check makes each round trip also prove that the
// reader consumes exactly the bytes of the record, neither more nor fewer.
libsvm::SvmModelPtr loaded(const QByteArray& bytes)
{
  QDataStream in(bytes);
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  libsvm::load(in, *model);
  EXPECT_TRUE(in.atEnd());
  return model;
}

// The load error's status name for `bytes`, checking that the record stays empty.
std::string refusal(const QByteArray& bytes)
{
  QDataStream in(bytes);
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  const std::string message = loadFailureOf([&] { libsvm::load(in, *model); }).message;
  // A failed load leaves the record without arrays or classes, even when the refused field comes
  // late and earlier fields were already read.
  EXPECT_EQ(model->SV, nullptr);
  EXPECT_EQ(model->rho, nullptr);
  EXPECT_EQ(model->nr_class, 0);
  return message;
}

// Writes the two's complement bits, so label -1 goes out as 0xffffffff.
ModelStreamWriter& i32(ModelStreamWriter& w, qint32 v)
{
  return w.u32(static_cast<quint32>(v));
}

// High byte first, the default byte order of QDataStream: 300 becomes 0x01 0x2c.
ModelStreamWriter& u16(ModelStreamWriter& w, quint16 v)
{
  return w.raw({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)});
}

// A c_svc linear record head: version 2, types, nr_class 2, l, rho, no probabilities,
// labels {1, -1} and counts.
ModelStreamWriter& linearHead(ModelStreamWriter& w, quint32 l, quint32 n0, quint32 n1,
                              quint32 version = 2)
{
  // Two classes need K = 2·1/2 = 1 rho value, here 0.25, so a test that compares bytes with this
  // head has to set the same rho.
  w.u32(version).u32(0).u32(0).u32(2).u32(l).f64(0.25);
  if (version == 2)
    w.u32(0).u32(0);
  w.u32(1);
  return i32(w, -1).u32(n0).u32(n1);
}

TEST(LibSvmBinary, AllNonZeroValuesAreStoredDense)
{
  HandRecord r(C_SVC, LINEAR);
  r.rho = {0.25};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{2, 1};
  r.add({0.5}, {{1, 1.5}, {2, -2}, {3, 3}}).add({0.25}, {{1, 4}, {2, 5}, {3, 6}});
  r.add({-0.75}, {{1, 7}, {2, 8}, {3, -9}});
  // T 9, M 3: sparse (9 + 3)·1 + 72 = 84 bytes against dense 72, so dense with D = 3.
  ModelStreamWriter expected;
  linearHead(expected, 3, 2, 1);
  // The index width is written in dense form too, although no indices follow. D = 3 then says that
  // each coefficient is followed by exactly three values.
  expected.u8(8).u32(3);
  expected.f64(0.5).f64(1.5).f64(-2).f64(3);
  expected.f64(0.25).f64(4).f64(5).f64(6);
  expected.f64(-0.75).f64(7).f64(8).f64(-9);
  const QByteArray bytes = saved(r.model());
  EXPECT_EQ(bytes.toHex(), expected.bytes().toHex());
  const libsvm::SvmModelPtr back = loaded(bytes);
  EXPECT_TRUE(*back == r.model());
  // In libsvm free_sv is a flag, not a count: 1 says that the model owns its nodes. libsvm then
  // frees only SV[0], which is why all lists have to share one block.
  EXPECT_EQ(back->free_sv, 1);
  // One block of l + T nodes, list after list.
  EXPECT_EQ(back->SV[1], back->SV[0] + 4);
  // The third list starts at node 8 of the 3 + 9 = 12, so its terminator is the last node of the
  // block.
  EXPECT_EQ(back->SV[2][3].index, -1);
}

TEST(LibSvmBinary, LargeIndicesAreStoredSparseWithTheirWidth)
{
  HandRecord r(C_SVC, RBF);
  r.param.gamma = 0.125;
  r.rho = {-1};
  r.label = std::vector<int>{-1, 1};
  r.n_sv = std::vector<int>{1, 2};
  r.add({1}, {{1, 1}, {2, 2}, {3, 3}}).add({-0.5}, {{1, 0.0}}).add({-0.5}, {{300, -1}});
  // T 5, M 300: 16-bit indices, sparse 8·2 + 40 = 56 bytes against dense 7200.
  ModelStreamWriter expected;
  // After the kernel type, RBF stores gamma alone, while a linear kernel stores no parameter at
  // all.
  expected.u32(2).u32(0).u32(2).f64(0.125).u32(2).u32(3).f64(-1).u32(0).u32(0);
  i32(expected, -1).u32(1).u32(1).u32(2).u8(16).u32(0);
  // The node count uses the same width as the indices. The 8·2 bytes in the size estimate are
  // therefore three counts and five indices.
  u16(expected.f64(1), 3);
  // The calls nest, so they run from the inside out: index 1 and its value are written first,
  // index 3 and its value last.
  u16(u16(u16(expected, 1).f64(1), 2).f64(2), 3).f64(3);
  u16(u16(expected.f64(-0.5), 1), 1).f64(0.0);
  u16(u16(expected.f64(-0.5), 1), 300).f64(-1);
  const QByteArray bytes = saved(r.model());
  EXPECT_EQ(bytes.toHex(), expected.bytes().toHex());
  // The 0.0 node survives sparse storage.
  const libsvm::SvmModelPtr back = loaded(bytes);
  EXPECT_TRUE(*back == r.model());
  EXPECT_EQ(back->SV[1][0].index, 1);
  EXPECT_EQ(back->SV[1][0].value, 0.0);
}

// Four nodes up to index 2 take (4 + 2)·1 + 32 = 38 bytes sparse against 2·2·8 = 32 dense, so
// dense wins. That form can't tell a stored zero from a missing node, so both 0.0 and -0.0 vanish
// on loading and the model no longer equals its source. Sparse storage keeps such nodes.
TEST(LibSvmBinary, DenseStorageDropsZeroValues)
{
  HandRecord r(C_SVC, LINEAR);
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({1}, {{1, 1}, {2, -0.0}}).add({-1}, {{1, 0.0}, {2, 2}});
  const libsvm::SvmModelPtr back = loaded(saved(r.model()));
  EXPECT_EQ(back->SV[0][0].index, 1);
  EXPECT_EQ(back->SV[0][1].index, -1);
  EXPECT_EQ(back->SV[1][0].index, 2);
  EXPECT_EQ(back->SV[1][1].index, -1);
  EXPECT_FALSE(*back == r.model());
}

TEST(LibSvmBinary, SupportVectorsWithoutNodesAreStoredSparse)
{
  // Dense storage would write D = 0, which reads as sparse: the writer stores sparse.
  HandRecord r(C_SVC, LINEAR);
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  // By size alone dense would win here, with 0 bytes against one count byte for each vector.
  r.add({1}, {}).add({-1}, {});
  ModelStreamWriter expected;
  linearHead(expected, 2, 1, 1);
  expected.u8(8).u32(0).f64(1).u8(0).f64(-1).u8(0);
  r.rho = {0.25};
  const QByteArray bytes = saved(r.model());
  EXPECT_EQ(bytes.toHex(), expected.bytes().toHex());
  EXPECT_TRUE(*loaded(bytes) == r.model());
}

TEST(LibSvmBinary, VersionOneRegressionRecord)
{
  ModelStreamWriter w;
  // Regression stores nr_class 2, hence one rho, and neither labels nor per-class counts. Version
  // 1 also lacks the two probability counts, so the index width directly follows rho.
  w.u32(1).u32(EPSILON_SVR).u32(RBF).f64(0.5).u32(2).u32(1).f64(0.75);
  w.u8(8).u32(0).f64(2).u8(1).u8(4).f64(-3);
  const libsvm::SvmModelPtr r = loaded(w.bytes());
  EXPECT_EQ(r->param.svm_type, EPSILON_SVR);
  EXPECT_EQ(r->param.gamma, 0.5);
  EXPECT_EQ(r->l, 1);
  EXPECT_EQ(r->rho[0], 0.75);
  EXPECT_EQ(r->probA, nullptr);
  EXPECT_EQ(r->probB, nullptr);
  EXPECT_EQ(r->label, nullptr);
  EXPECT_EQ(r->nSV, nullptr);
  EXPECT_EQ(r->sv_coef[0][0], 2);
  EXPECT_EQ(r->SV[0][0].index, 4);
  EXPECT_EQ(r->SV[0][0].value, -3);
  // Written back at version 2 with empty probability counts.
  EXPECT_EQ(saved(*r).mid(4, 8 + 8 + 8 + 8), ModelStreamWriter()
                                                 .u32(EPSILON_SVR)
                                                 .u32(RBF)
                                                 .f64(0.5)
                                                 .u32(2)
                                                 .u32(1)
                                                 .f64(0.75)
                                                 .bytes()
                                                 .left(32));
}

TEST(LibSvmBinary, ProbabilitiesAndPolynomialParameters)
{
  HandRecord r(NU_SVC, POLY);
  r.param.degree = 3;
  r.param.gamma = 0.5;
  r.param.coef0 = -1;
  r.rho = {0.5};
  r.prob_a = std::vector<double>{-2};
  r.label = std::vector<int>{1, -1};
  // A class may have no support vectors, as long as the counts add up to l: 0 + 1 = 1.
  r.n_sv = std::vector<int>{0, 1};
  r.add({1}, {{2, 1}});
  ModelStreamWriter head;
  // A polynomial kernel stores degree, gamma and coef0, in that order. The probability arrays
  // follow rho, each behind its own count: 1 = K for the first, 0 for the absent second, which
  // loads as null.
  head.u32(2).u32(NU_SVC).u32(POLY).u32(3).f64(0.5).f64(-1).u32(2).u32(1).f64(0.5);
  head.u32(1).f64(-2).u32(0);
  const QByteArray bytes = saved(r.model());
  EXPECT_EQ(bytes.left(head.bytes().size()).toHex(), head.bytes().toHex());
  const libsvm::SvmModelPtr back = loaded(bytes);
  EXPECT_TRUE(*back == r.model());
  EXPECT_EQ(back->probB, nullptr);
}

TEST(LibSvmBinary, RefusedValues)
{
  // Builds a minimal two-class record without support vectors, varying only the three leading
  // fields. It loads when they are valid, so each refusal below is due to the one changed value.
  auto record = [](quint32 version, qint32 svm_type, qint32 kernel_type) {
    ModelStreamWriter w;
    w.u32(version);
    i32(w, svm_type);
    i32(w, kernel_type);
    i32(w.u32(2).u32(0).f64(0).u32(0).u32(0).u32(1), -1).u32(0).u32(0).u8(8).u32(0);
    return w.bytes();
  };
  ASSERT_NO_THROW(loaded(record(2, C_SVC, LINEAR)));
  const std::string corrupt = loadFailedMessage("ReadCorruptData");
  EXPECT_EQ(refusal(record(3, C_SVC, LINEAR)), corrupt);
  EXPECT_EQ(refusal(record(0, C_SVC, LINEAR)), corrupt);
  EXPECT_EQ(refusal(record(2, 5, LINEAR)), corrupt);
  EXPECT_EQ(refusal(record(2, -1, LINEAR)), corrupt);
  // PRECOMPUTED is a real libsvm kernel type, but this format does not accept it.
  EXPECT_EQ(refusal(record(2, C_SVC, PRECOMPUTED)), corrupt);
  EXPECT_EQ(refusal(record(2, C_SVC, -1)), corrupt);

  // Fewer than two classes.
  for (const quint32 nr_class : {0u, 1u}) {
    ModelStreamWriter w;
    // K is 0 for both class counts, so no rho stands between l and the two empty probability
    // counts.
    w.u32(2).u32(ONE_CLASS).u32(LINEAR).u32(nr_class).u32(0).u32(0).u32(0).u8(8).u32(0);
    EXPECT_EQ(refusal(w.bytes()), corrupt) << nr_class;
  }
  // Per-class counts that do not add up to l (libsvm's prediction would read past the
  // support vectors).
  ModelStreamWriter counts;
  // The counts claim 1 + 1 = 2 support vectors while l is 1. The rest of the record is complete,
  // so the mismatch is the only reason to refuse it.
  linearHead(counts, 1, 1, 1);
  counts.u8(8).u32(1).f64(1).f64(1);
  EXPECT_EQ(refusal(counts.bytes()), corrupt);
  // A probability count neither 0 nor K.
  ModelStreamWriter prob;
  prob.u32(2).u32(C_SVC).u32(LINEAR).u32(2).u32(0).f64(0).u32(2).f64(1).f64(2);
  QDataStream in(prob.bytes());
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  // This failure comes from a checkcondition, so the text to match is the tested expression and
  // not a load status. Two classes give K = 1, and the record claims 2 values.
  EXPECT_EQ(checkconditionOf([&] { libsvm::load(in, *model); }),
            checkconditionFailed("n_prob == n2"));
  // Index widths other than 8, 16 and 32.
  ModelStreamWriter width;
  linearHead(width, 0, 0, 0);
  width.u8(7).u32(0);
  QDataStream win(width.bytes());
  EXPECT_EQ(checkconditionOf([&] { libsvm::load(win, *model); }), checkconditionFailed("false"));
  // Counts above the int range.
  ModelStreamWriter huge;
  // 0x80000000 is 2147483648, one more than the largest int, so the checked conversion of nr_class
  // throws and Boost's exception reaches the caller unchanged.
  huge.u32(2).u32(C_SVC).u32(LINEAR).u32(0x80000000u).u32(0);
  QDataStream hin(huge.bytes());
  EXPECT_THROW(libsvm::load(hin, *model), boost::numeric::positive_overflow);
}

// libsvm's kernels walk two node lists in step and compare indices as they go, so a list out of
// order would give wrong sums without any error. Equal neighbours are refused as well: the order
// must be strict.
TEST(LibSvmBinary, NodeIndicesMustStartAtOneAndAscend)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<quint8, double>> nodes;
  };
  const Case cases[] = {
      {"index 0", {{0, 1}}}, {"descending", {{3, 1}, {2, 1}}}, {"repeated", {{2, 1}, {2, 1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelStreamWriter w;
    linearHead(w, 1, 1, 0);
    w.u8(8).u32(0).f64(1).u8(static_cast<quint8>(c.nodes.size()));
    for (const auto& [index, value] : c.nodes)
      w.u8(index).f64(value);
    EXPECT_EQ(refusal(w.bytes()), loadFailedMessage("ReadCorruptData"));
  }
  // 32-bit indices beyond the int range.
  ModelStreamWriter w;
  linearHead(w, 1, 1, 0);
  // The width byte 32 makes the node count four bytes as well, so the first u32 after the
  // coefficient is the count 1 and the second is the index.
  w.u8(32).u32(0).f64(1).u32(1).u32(0x80000000u).f64(1);
  QDataStream in(w.bytes());
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  EXPECT_THROW(libsvm::load(in, *model), boost::numeric::positive_overflow);
}

TEST(LibSvmBinary, DenseFormBeyondItsBoundIsRefused)
{
  // Two support vectors up to index 2^23 + 1 would take 2^24 + 2 dense values: refused
  // before they are read (dense) or once they are (sparse).
  ModelStreamWriter dense;
  linearHead(dense, 2, 1, 1);
  // The record stops right after D. Getting ReadCorruptData and not ReadPastEnd shows that the
  // bound is tested before any value is read.
  dense.u8(32).u32((1u << 23) + 1);
  EXPECT_EQ(refusal(dense.bytes()), loadFailedMessage("ReadCorruptData"));
  ModelStreamWriter sparse;
  linearHead(sparse, 2, 1, 1);
  // The bound depends on l times the largest index, not on the number of nodes: a single node at
  // 2^23 + 1 is enough, even though the second vector is empty.
  sparse.u8(32).u32(0).f64(1).u32(1).u32((1u << 23) + 1).f64(1).f64(-1).u32(0);
  EXPECT_EQ(refusal(sparse.bytes()), loadFailedMessage("ReadCorruptData"));
  // At the bound it loads.
  ModelStreamWriter fits;
  linearHead(fits, 2, 1, 1);
  // 2·2^23 = 2^24 values is exactly the bound, which is inclusive.
  fits.u8(32).u32(0).f64(1).u32(1).u32(1u << 23).f64(1).f64(-1).u32(0);
  EXPECT_NO_THROW(loaded(fits.bytes()));
}

TEST(LibSvmBinary, HostileCountsFailBeforeAllocating)
{
  // Counts far beyond the bytes: K = nr_class·(nr_class − 1)/2 rho values, l support
  // vectors, a node count, on a buffer (checked up front) and on a device that cannot tell
  // its size (read as the bytes arrive).
  ModelStreamWriter classes;
  // K is about 2^61 here, so it has to be computed in 64 bits. A product cut to 32 bits could look
  // small enough to read.
  classes.u32(2).u32(C_SVC).u32(LINEAR).u32(0x7fffffffu).u32(0).f64(1);
  ModelStreamWriter l;
  // The per-class counts add up to l, so the record passes that check and fails only when the
  // support vectors run out.
  linearHead(l, 0x7fffffffu, 0x7fffffffu, 0);
  l.u8(8).u32(0).f64(1);
  ModelStreamWriter nodes;
  linearHead(nodes, 1, 1, 0);
  nodes.u8(32).u32(0).f64(1).u32(0xffffffffu).u32(1).f64(1);
  ModelStreamWriter dense;
  // 4096·4096 = 2^24 values is just within the dense bound, so the missing bytes are what stops
  // this load.
  linearHead(dense, 4096, 4096, 0);
  dense.u8(8).u32(4096).f64(1);
  for (const QByteArray& bytes : {classes.bytes(), l.bytes(), nodes.bytes(), dense.bytes()}) {
    EXPECT_EQ(refusal(bytes), loadFailedMessage("ReadPastEnd"));
    ov::test::SequentialReadDevice device(bytes);
    QDataStream in(&device);
    libsvm::SvmModelPtr model = libsvm::newSvmModel();
    EXPECT_EQ(loadFailureOf([&] { libsvm::load(in, *model); }).message,
              loadFailedMessage("ReadPastEnd"));
  }
}

// Indices and counts are signed in memory but unsigned in the record. Saving a negative one
// throws, where a plain cast would store a huge number. An index of -1 can't be tested this way,
// as it ends the node list.
TEST(LibSvmBinary, WriterRangeChecks)
{
  HandRecord negative(C_SVC, LINEAR);
  negative.label = std::vector<int>{1, -1};
  negative.n_sv = std::vector<int>{1, 0};
  negative.add({1}, {{-5, 1}});
  EXPECT_THROW(saved(negative.model()), boost::numeric::negative_overflow);
  HandRecord count(C_SVC, LINEAR);
  count.label = std::vector<int>{1, -1};
  count.n_sv = std::vector<int>{-1, 0};
  EXPECT_THROW(saved(count.model()), boost::numeric::negative_overflow);
}

TEST(LibSvmRecord, CloneIsDeepAndEqual)
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  r.param.gamma = 0.5;
  r.param.C = 10;
  int weight_label[] = {1};
  double weight[] = {2.5};
  r.param.nr_weight = 1;
  r.param.weight_label = weight_label;
  r.param.weight = weight;
  r.prob_a = std::vector<double>{0.5};
  r.prob_b = std::vector<double>{-0.5};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  // The second vector has no nodes, so the copy must also handle a list that is only a terminator.
  r.add({1}, {{1, 1}, {7, 2}}).add({-1}, {});
  const svm_model& original = r.model();
  const libsvm::SvmModelPtr copy = libsvm::cloneSvmModel(original);
  EXPECT_TRUE(*copy == original);
  EXPECT_EQ(copy->free_sv, 1);
  EXPECT_EQ(copy->sv_indices, nullptr);
  EXPECT_EQ(copy->param.C, 10);
  // Only the pointers are copied, so the weight arrays must outlive every use of them through the
  // clone.
  EXPECT_EQ(copy->param.weight, weight) << "the training weights are shared";
  EXPECT_EQ(copy->param.weight_label, weight_label);
  // Each array needs its own storage in the clone. The first pair spells out its type because the
  // bare braced pairs after it take theirs from it; void pointers let arrays of different element
  // types share one loop.
  for (const auto& [a, b] : {std::pair<const void*, const void*>{copy->SV, original.SV},
                             {copy->SV[0], original.SV[0]},
                             {copy->sv_coef, original.sv_coef},
                             {copy->sv_coef[0], original.sv_coef[0]},
                             {copy->rho, original.rho},
                             {copy->probA, original.probA},
                             {copy->probB, original.probB},
                             {copy->label, original.label},
                             {copy->nSV, original.nSV}})
    EXPECT_NE(a, b);
  // A regression record's clone carries no labels or counts.
  r.param.svm_type = EPSILON_SVR;
  const libsvm::SvmModelPtr regression = libsvm::cloneSvmModel(r.model());
  EXPECT_EQ(regression->label, nullptr);
  EXPECT_EQ(regression->nSV, nullptr);
}

TEST(LibSvmRecord, Comparison)
{
  auto make = [](HandRecord& r) {
    r.label = std::vector<int>{1, -1};
    r.n_sv = std::vector<int>{1, 1};
    r.add({1}, {{1, 1}, {2, 2}}).add({-1}, {{3, 3}});
  };
  HandRecord a(C_SVC, LINEAR);
  HandRecord b(C_SVC, LINEAR);
  make(a);
  make(b);
  EXPECT_TRUE(a.model() == b.model());
  // Each change to b is undone before the next one, so every comparison fails for a single reason.
  b.param.eps = 0.1;
  EXPECT_FALSE(a.model() == b.model()) << "training parameters count";
  b.param.eps = 0;
  // The one value is 0, so a missing array must not be treated as an array of zeros.
  b.prob_a = std::vector<double>{0};
  EXPECT_FALSE(a.model() == b.model()) << "an array on one side only";
  b.prob_a.reset();
  b.rho = {std::numeric_limits<double>::quiet_NaN()};
  // Comparing the model with itself shows that the values are really compared, with no shortcut
  // for equal addresses.
  EXPECT_FALSE(b.model() == b.model()) << "NaN is never equal";

  // Equal contents whose indices do not ascend fail the index-order check.
  const svm_node unordered[] = {{2, 1}, {1, 1}, {-1, 0}};
  // The first nodes match, so the comparison moves on and finds index 1 after index 2, which trips
  // the check.
  EXPECT_EQ(checkconditionOf([&] { libsvm::sparseSvmNodesEqual(unordered, unordered); }),
            checkconditionFailed("(lhs+1)->index == -1 || (lhs+1)->index > lhs->index"));
  const svm_node other[] = {{1, 1}, {-1, 0}};
  // Here the first nodes already differ, 2 against 1, so the result is false before the order of
  // the left list is looked at.
  EXPECT_FALSE(libsvm::sparseSvmNodesEqual(unordered, other));
}

} // namespace lib_svm_model_test
