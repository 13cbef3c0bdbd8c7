/*
 * Tests reading a strong classifier from a QDataStream, and copying one. A test builds bytes with
 * ModelStreamWriter, reads them and compares threshold, weights and members. The bytes hold a
 * strong part with version, threshold and member count, then one weak-classifier header for the
 * whole list, then the members, each followed by its weight. The failure cases also fix what the
 * target holds after the exception, so the order in which the reader checks, clears and appends is
 * part of what is tested.
 */
#include "posekit/learning/StrongClassifier.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <QtCore/QIODevice>

#include <gtest/gtest.h>

namespace strong_classifier_test {

using ov::learning::classifier::Perceptron;
using ov::learning::classifier::ResponseBins;
using ov::learning::classifier::StrongClassifier;
using namespace ov::learning::test;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

// An entry is a pair of member and weight. The cast to a reference throws std::bad_cast for a
// member of another type, which fails the test; a pointer cast would give a null to dereference.
const Perceptron& perceptronAt(const StrongClassifier& c, unsigned i)
{
  return dynamic_cast<const Perceptron&>(*c.weakClassifier(i).first);
}

TEST(StrongClassifier, NoMembersEndsAfterTheCount)
{
  // The perceptron behind the count has no weak-classifier header and is not a member. A reader
  // that took a header even for a count of 0 would move past byte 12, and the second read below
  // would start at the wrong place.
  const QByteArray bytes = ModelStreamWriter().strong(0.5f, 0).perceptron(0.25f, -1, 1, -1).bytes();
  QDataStream stream(bytes);
  stream.setVersion(kVersion11);
  StrongClassifier c;
  stream >> c;
  EXPECT_EQ(stream.device()->pos(), 12);
  EXPECT_EQ(c.numberOfWeakClassifiers(), 0u);
  EXPECT_EQ(c.sumOfWeights(), 0.0f);
  EXPECT_EQ(c.threshold(), 0.5f);
  Perceptron next;
  next.inputFromStream(stream);
  EXPECT_EQ(next.threshold(), 0.25f);
  EXPECT_TRUE(stream.atEnd());
}

TEST(StrongClassifier, PerceptronMembersWithTheirWeights)
{
  // Stream version 11 stores a float in 4 bytes: 12 for the strong part, 5 for the header and 2 *
  // (17 + 4) for members and weights make 59. From version 12 on QDataStream writes floats in its
  // floating-point precision, double by default, so each float takes 4 bytes more: one in the
  // strong part, three in a perceptron and the weight itself, 95 in total.
  for (const auto& [version, size] :
       {std::pair{kVersion11, 59}, std::pair{kVersion12, 16 + 5 + 2 * (29 + 8)}}) {
    SCOPED_TRACE(version);
    const QByteArray bytes = ModelStreamWriter(version)
                                 .strong(0.25f, 2)
                                 .weakHeader(weakclassifier::PERCEPTRON)
                                 .perceptron(0.1f, 1, 1, -1)
                                 .f32(0.75f)
                                 .perceptron(0.2f, -1, 0.5f, -0.5f)
                                 .f32(0.5f)
                                 .bytes();
    ASSERT_EQ(bytes.size(), size);
    const StrongClassifier c = readObject(bytes, StrongClassifier(), version);
    EXPECT_EQ(c.threshold(), 0.25f);
    EXPECT_EQ(c.sumOfWeights(), 1.25f);
    ASSERT_EQ(c.numberOfWeakClassifiers(), 2u);
    EXPECT_EQ(c.weakClassifier(0).second, 0.75f);
    EXPECT_EQ(c.weakClassifier(1).second, 0.5f);
    // Exact comparison holds at version 12 too, as a float widened to double and narrowed again
    // keeps its value.
    EXPECT_EQ(perceptronAt(c, 0).threshold(), 0.1f);
    EXPECT_EQ(perceptronAt(c, 1).parity(), -1);
    EXPECT_EQ(perceptronAt(c, 1).negativeLabel(), -0.5f);
  }
}

TEST(StrongClassifier, BinMembersTakeTheHeadersMode)
{
  // The members' bytes are the same in both passes; only the type in the single header differs,
  // and it has to reach all three members.
  for (const int mode : {weakclassifier::CONFIDENCE_BINS, weakclassifier::MAP_BINS}) {
    SCOPED_TRACE(mode);
    const StrongClassifier c = readObject(ModelStreamWriter()
                                              .strong(0.0f, 3)
                                              .weakHeader(static_cast<qint8>(mode))
                                              .binsRaw(0, 1, {1, 2}, 1)
                                              .f32(1)
                                              .binsRaw(0, 2, {3, 4, 5}, 2)
                                              .f32(2)
                                              .binsCoded(-1, 2, 3, 3, -1.0f, 1.5f, {0x61, 0x00})
                                              .f32(4)
                                              .bytes(),
                                          StrongClassifier());
    ASSERT_EQ(c.numberOfWeakClassifiers(), 3u);
    // The weights 1, 2 and 4 have a different sum for each subset, so a skipped weight would show.
    EXPECT_EQ(c.sumOfWeights(), 7.0f);
    const std::vector<float> labels[] = {{1, 2}, {3, 4, 5}, {0.5f, -1.0f, 0.0f}};
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(c.weakClassifier(i).first->classifierType(), mode);
      EXPECT_EQ(dynamic_cast<const ResponseBins&>(*c.weakClassifier(i).first).binLabels(),
                labels[i]);
    }
  }
}

TEST(StrongClassifier, RefusalsAndTheStateTheyLeave)
{
  // Perceptron i has threshold i, which tells the members apart after a partial read. Rows cut the
  // result with left().
  const auto five = [](ModelStreamWriter w) {
    w.strong(0.75f, 5).weakHeader(weakclassifier::PERCEPTRON);
    for (int i = 0; i < 5; ++i)
      w.perceptron(static_cast<float>(i), 1, 1, -1).f32(1);
    return w.bytes();
  };
  // A row holds the input, the expected error and what the target keeps. The target starts with
  // threshold 9 and one member; a refused strong version leaves both as they were, while the later
  // failures find 0.75 stored and the old member gone. The cut at 12 + 5 + 2 * 21 + 9 = 68 bytes
  // leaves two whole members and 9 bytes of the third. A member without its weight is not kept,
  // and a huge count fails only once the bytes run out, after one member was added.
  const struct
  {
    const char* what;
    QByteArray bytes;
    const char* status;
    const char* function;
    float threshold;
    unsigned members;
  } rows[] = {
      {"version 2", ModelStreamWriter().strong(0.75f, 1, 2).bytes(), "ReadCorruptData",
       "ov::learning::classifier::StrongClassifier::inputFromStream", 9.0f, 1},
      {"weak-classifier header version 0",
       ModelStreamWriter().strong(0.75f, 1).weakHeader(0, 0).bytes(), "ReadCorruptData",
       "ov::learning::classifier::weakclassifier::load", 0.75f, 0},
      {"ends inside the third of five members", five(ModelStreamWriter()).left(12 + 5 + 2 * 21 + 9),
       "ReadPastEnd", "load", 0.75f, 2},
      {"ends before a weight", five(ModelStreamWriter()).left(12 + 5 + 17), "ReadPastEnd", "load",
       0.75f, 0},
      {"refused member",
       ModelStreamWriter().strong(0.75f, 1).weakHeader(0).perceptron(0, 3, 1, -1).bytes(),
       "ReadCorruptData", "ov::learning::classifier::Perceptron::inputFromStream", 0.75f, 0},
      {"2^32 - 1 members announced",
       ModelStreamWriter()
           .strong(0.75f, 0xFFFFFFFFu)
           .weakHeader(0)
           .perceptron(0, 1, 1, -1)
           .f32(1)
           .bytes(),
       "ReadPastEnd", "load", 0.75f, 1},
  };
  // The classifier read into holds a member beforehand: a read starts by removing it.
  const QByteArray before = ModelStreamWriter()
                                .strong(9.0f, 1)
                                .weakHeader(weakclassifier::PERCEPTRON)
                                .perceptron(0, 1, 1, -1)
                                .f32(3)
                                .bytes();
  // Both passes expect the same outcome, so the reader may not rely on a random-access device.
  for (const bool sequential : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << (sequential ? ", sequential device" : ""));
      StrongClassifier c;
      QDataStream first(before);
      first.setVersion(kVersion11);
      c.inputFromStream(first);

      ov::test::SequentialReadDevice device(r.bytes);
      QDataStream stream(r.bytes);
      if (sequential)
        stream.setDevice(&device);
      stream.setVersion(kVersion11);
      const LoadFailure failure = loadFailureOf([&] { c.inputFromStream(stream); });
      EXPECT_EQ(failure.message, loadFailedMessage(r.status));
      EXPECT_EQ(failure.function, r.function);
      EXPECT_EQ(c.threshold(), r.threshold);
      EXPECT_EQ(c.numberOfWeakClassifiers(), r.members);
      // Threshold 1 at index 1 shows that the members read before the failure stay, in stream
      // order.
      if (r.members == 2) {
        EXPECT_EQ(perceptronAt(c, 1).threshold(), 1.0f);
      }
    }
  }
}

TEST(StrongClassifier, AMembersOwnFailurePassesThrough)
{
  // The first two binsRaw arguments are equal here, while the streams that load have a smaller
  // first one. The member rejects this with a precondition failure, and the classifier has to let
  // that exception type through instead of turning it into a load failure.
  QDataStream stream(ModelStreamWriter()
                         .strong(0.0f, 1)
                         .weakHeader(weakclassifier::MAP_BINS)
                         .binsRaw(1, 1, {1, 2})
                         .f32(1)
                         .bytes());
  stream.setVersion(kVersion11);
  StrongClassifier c;
  EXPECT_THROW(c.inputFromStream(stream), ov::debug::detail::PreconditionException);
  EXPECT_EQ(c.numberOfWeakClassifiers(), 0u);
}

TEST(StrongClassifier, CopiesOwnTheirMembers)
{
  const StrongClassifier source = readObject(ModelStreamWriter()
                                                 .strong(0.5f, 2)
                                                 .weakHeader(weakclassifier::CONFIDENCE_BINS)
                                                 .binsRaw(0, 1, {1, 2})
                                                 .f32(1)
                                                 .binsRaw(0, 1, {3, 4})
                                                 .f32(2)
                                                 .bytes(),
                                             StrongClassifier());

  const QByteArray other = ModelStreamWriter().binsRaw(-5, 5, {9, 9, 9}).bytes();
  // Overwrites member 0 in place. A const classifier allows this because its constness does not
  // extend to the object the entry points to, so a member shared between two classifiers would
  // change in both.
  const auto reread = [&](const StrongClassifier& c) {
    QDataStream s(other);
    s.setVersion(kVersion11);
    c.weakClassifier(0).first->inputFromStream(s);
  };
  const auto labelsOf = [](const StrongClassifier& c, unsigned i) {
    return dynamic_cast<const ResponseBins&>(*c.weakClassifier(i).first).binLabels();
  };

  StrongClassifier copy(source);
  StrongClassifier assigned;
  assigned = source;
  for (StrongClassifier* c : {&copy, &assigned}) {
    ASSERT_EQ(c->numberOfWeakClassifiers(), 2u);
    EXPECT_EQ(c->threshold(), 0.5f);
    EXPECT_EQ(c->sumOfWeights(), 3.0f);
    EXPECT_EQ(c->weakClassifier(1).second, 2.0f);
    EXPECT_EQ(c->weakClassifier(0).first->classifierType(), weakclassifier::CONFIDENCE_BINS);
    EXPECT_TRUE(c->weakClassifier(1).first->equals(*source.weakClassifier(1).first));
    EXPECT_NE(c->weakClassifier(0).first, source.weakClassifier(0).first);
    // The new data has three labels and the source's member has two, so sharing would show in the
    // source's labels at once.
    reread(*c);
    EXPECT_EQ(labelsOf(*c, 0), (std::vector<float>{9, 9, 9}));
    EXPECT_EQ(labelsOf(source, 0), (std::vector<float>{1, 2}));
  }

  // Assignment replaces every member of the target.
  assigned = StrongClassifier();
  EXPECT_EQ(assigned.numberOfWeakClassifiers(), 0u);
  EXPECT_EQ(assigned.threshold(), 0.0f);
  assigned = source;
  // An assignment that emptied the target before copying would end with 0 members here.
  const StrongClassifier& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.numberOfWeakClassifiers(), 2u);
}

} // namespace strong_classifier_test
