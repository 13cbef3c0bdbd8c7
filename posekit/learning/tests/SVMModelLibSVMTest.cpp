/*
 * Checks the wrapper that keeps a libsvm record: its state when empty, its counts and types, its
 * decisions, and its binary and text forms. Records are built by hand, turned into stream bytes by
 * wrapperBytes and loaded by wrapperOf. A wrapper must hold a record before it can be queried,
 * used or written. A failed read keeps the previous record, and equality compares the records, so
 * it serves to prove both that and the round trips.
 */
#include "posekit/learning/SVMModelLibSVM.h"

#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

#include <sstream>

namespace svm_model_lib_svm_test {

using ov::learning::svm::SVMModelLibSVM;
using ov::learning::svm::SVMModelOV;
using namespace ov::learning::test;

SVMModelLibSVM wrapperOf(const QByteArray& bytes)
{
  QDataStream in(bytes);
  SVMModelLibSVM wrapper;
  wrapper.inputFromStream(in);
  // Leftover bytes would show that the reader took less than the writer produced.
  EXPECT_TRUE(in.atEnd());
  return wrapper;
}

// A linear c_svc record of one support vector (2: 1), rho 1: f(x) = x[1] − 1.
void singleNode(HandRecord& r)
{
  r.rho = {1};
  r.label = std::vector<int>{1, -1};
  // The second class has no support vector. The two counts must still be given, one for each
  // label.
  r.n_sv = std::vector<int>{1, 0};
  r.add({1}, {{2, 1}});
}

// Queries, classification and both writers share one precondition on an empty wrapper, while
// cloning and comparing work without a record.
TEST(SVMModelLibSVM, EmptyWrapper)
{
  const SVMModelLibSVM empty;
  EXPECT_FALSE(empty.modelAvailable());
  const std::string required = preconditionFailed("modelAvailable()");
  EXPECT_EQ(preconditionOf([&] { empty.kernelType(); }), required);
  EXPECT_EQ(preconditionOf([&] { empty.svmType(); }), required);
  EXPECT_EQ(preconditionOf([&] { empty.totalNumberOfSupportVectors(); }), required);
  EXPECT_EQ(preconditionOf([&] { empty.classify(vec({1})); }), required);
  std::ostringstream text;
  EXPECT_EQ(preconditionOf([&] { empty.outputToStream(text); }), required);
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  EXPECT_EQ(preconditionOf([&] { empty.outputToStream(out); }), required);
  // An empty copy is empty and equal only to another empty wrapper.
  const std::unique_ptr<ov::learning::svm::SVMModel> copy = empty.clone();
  EXPECT_FALSE(copy->modelAvailable());
  EXPECT_TRUE(*copy == empty);
  HandRecord r(C_SVC, LINEAR);
  singleNode(r);
  // Asked from both sides, because the empty operand may be the left or the right one.
  EXPECT_FALSE(wrapperOf(wrapperBytes(r.model())) == empty);
  EXPECT_FALSE(empty == wrapperOf(wrapperBytes(r.model())));
}

// The total follows the per-class counts of the record, 3 + 5 = 8 for the classification model
// here.
TEST(SVMModelLibSVM, CountsAndTypes)
{
  HandRecord c(C_SVC, RBF);
  c.label = std::vector<int>{1, -1};
  c.n_sv = std::vector<int>{3, 5};
  // Coefficients are ordered by class: the first three belong to label 1 and are positive, the
  // other five are negative, in step with the counts 3 and 5.
  for (int i = 0; i < 8; ++i)
    c.add({i < 3 ? 1.0 : -1.0}, {{i + 1, 1}});
  const SVMModelLibSVM classification = wrapperOf(wrapperBytes(c.model()));
  EXPECT_EQ(classification.numberOfSupportVectors(), (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(classification.totalNumberOfSupportVectors(), 8u);
  EXPECT_EQ(classification.kernelType(), ov::learning::svm::kernel::RBF);
  EXPECT_EQ(classification.svmType(), ov::learning::svm::algorithm::C_SVC);

  HandRecord r(EPSILON_SVR, LINEAR);
  r.add({1}, {{1, 1}}).add({2}, {{1, 2}});
  const SVMModelLibSVM regression = wrapperOf(wrapperBytes(r.model()));
  // A regression record has no per-class counts, so the list is empty and the total is 0 even
  // though two support vectors were added.
  EXPECT_TRUE(regression.numberOfSupportVectors().empty());
  EXPECT_EQ(regression.totalNumberOfSupportVectors(), 0u);
}

TEST(SVMModelLibSVM, ClassifiesThroughLibsvm)
{
  HandRecord r(C_SVC, LINEAR);
  singleNode(r);
  const SVMModelLibSVM wrapper = wrapperOf(wrapperBytes(r.model()));
  // Element p is feature p + 1: only (2, 2.5) reaches the support vector.
  EXPECT_TRUE(wrapper.classify(vec({0, 2.5, 0})));
  // The decision values of these three inputs are 2.5 - 1 = 1.5, then 0 - 1 = -1 as feature 1
  // meets no entry of the support vector, and 0.5 - 1 = -0.5.
  EXPECT_FALSE(wrapper.classify(vec({2.5, 0, 0})));
  EXPECT_FALSE(wrapper.classify(vec({0, 0.5})));

  // Labels other than +1 and -1: libsvm predicts a label, never a sign.
  HandRecord other(C_SVC, LINEAR);
  singleNode(other);
  // The same input as before now makes libsvm return the first label, 2. It is neither +1 nor -1,
  // so there is no boolean to derive from it and classify throws.
  other.label = std::vector<int>{2, 1};
  const SVMModelLibSVM labelled = wrapperOf(wrapperBytes(other.model()));
  EXPECT_EQ(messageOf<ov::exception::detail::Exception<SVMModelLibSVM>>([&] {
              labelled.classify(vec({0, 2.5}));
            }),
            "An internal error has occured: Class labels unsupported by SVM framework.");
}

TEST(SVMModelLibSVM, StreamsKeepThePreviousRecordOnFailure)
{
  HandRecord r(C_SVC, LINEAR);
  singleNode(r);
  const QByteArray bytes = wrapperBytes(r.model());
  SVMModelLibSVM wrapper = wrapperOf(bytes);
  // A separate copy taken before the failures; comparing with it shows whether a failed read has
  // touched the record.
  const SVMModelLibSVM before = wrapper;
  EXPECT_TRUE(wrapper == before);
  QByteArray version2 = bytes;
  // Byte 3 is the low byte of the big-endian version word, so the wrapper version becomes 2, which
  // is refused.
  version2[3] = 2;
  QByteArray truncated = bytes.left(bytes.size() - 3);
  for (const auto& [input, status] :
       {std::pair{version2, "ReadCorruptData"}, std::pair{truncated, "ReadPastEnd"}}) {
    SCOPED_TRACE(status);
    QDataStream in(input);
    EXPECT_EQ(loadFailureOf([&] { wrapper.inputFromStream(in); }).message,
              loadFailedMessage(status));
    EXPECT_TRUE(wrapper == before);
    EXPECT_TRUE(wrapper.classify(vec({0, 2.5})));
  }
  // The text stops after the class count, before the support vectors. Text errors come from a
  // check condition and not from a load failure, but the old record is kept just the same.
  std::istringstream bad_text("svm_type c_svc\nkernel_type linear\nnr_class 2\n");
  EXPECT_THROW(wrapper.inputFromStream(bad_text), ov::debug::detail::CheckconditionException);
  EXPECT_TRUE(wrapper == before);
}

// Reading an older record and writing it again gives the newer form, and both forms load as equal
// wrappers.
TEST(SVMModelLibSVM, WrittenWrapperReadsBackEqual)
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  r.param.gamma = 0.25;
  r.label = std::vector<int>{-1, 1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({1}, {{1, 0.5}, {3, 2}}).add({-1}, {{2, -1}});
  // A version-1 record inside the first stream; the written one carries version 2.
  const QByteArray v2 = wrapperBytes(r.model());
  // Bytes 4 to 7 hold the version of the inner record, behind the wrapper's own version word.
  // Replacing byte 7 by 1 turns it into version 1.
  QByteArray v1 = v2.left(7) + QByteArray(1, 1) + v2.mid(8);
  // The sum is offset 44, where version 2 has eight bytes that version 1 lacks. The written form
  // equals v2 below, so reading version 1 must fill this gap with the value v2 holds there.
  v1.remove(4 + 4 + 4 + 4 + 4 + 8 + 4 + 4 + 8, 8);
  const SVMModelLibSVM first = wrapperOf(v1);
  const QByteArray written = bytesOf([&](QDataStream& s) { first.outputToStream(s); });
  EXPECT_EQ(written.left(8).toHex(), "0000000100000002");
  EXPECT_EQ(written, v2);
  const SVMModelLibSVM second = wrapperOf(written);
  EXPECT_TRUE(second == first);
  EXPECT_TRUE(wrapperOf(v2) == first);

  // The text form has to carry the kernel parameters, labels, counts and support vectors exactly,
  // since equality is checked on the record read back.
  std::stringstream text;
  first.outputToStream(text);
  SVMModelLibSVM from_text;
  from_text.inputFromStream(text);
  EXPECT_TRUE(from_text == first);

  // Unequal to a kernel model, whichever side asks.
  const SVMModelOV kernel_model = kernelModelOf(r.model());
  EXPECT_FALSE(first == kernel_model);
  EXPECT_FALSE(kernel_model == first);
}

} // namespace svm_model_lib_svm_test
