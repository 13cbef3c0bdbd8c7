/*
 * Checks the transform applied to input vectors, together with its binary and text forms. A
 * transform holds an offset and a factor vector; without both it is inactive and leaves its input
 * as it is. Streams are built by hand with ModelStreamWriter or as strings, so the layouts are
 * fixed independently of the class's own writer. Reads that fail must leave the previous transform
 * in place, which the tests verify by comparing with a copy or with the transform it was set from.
 */
#include "posekit/learning/ModelDataTransform.h"

#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

#include <sstream>

namespace model_data_transform_test {

using ov::learning::svm::ModelDataTransform;
using namespace ov::learning::test;

TEST(ModelDataTransform, SubtractsTheOffsetThenMultipliesByTheFactor)
{
  ModelDataTransform t;
  Vector x = vec({3, 2.5});
  t.transformInputData(x);
  EXPECT_EQ(x, vec({3, 2.5})) << "inactive";
  t.setTransform(vec({1, 2}), vec({0.5, 4}));
  EXPECT_TRUE(t.active());
  t.transformInputData(x);
  // (3 - 1) * 0.5 = 1 and (2.5 - 2) * 4 = 2; multiplying first would give -0.5 and 8.
  EXPECT_EQ(x, vec({1, 2}));

  Vector shorter = vec({1});
  EXPECT_EQ(preconditionOf([&] { t.transformInputData(shorter); }),
            preconditionFailed("_offsets->size() == input_data.size()"));
  EXPECT_EQ(preconditionOf([&] {
              t.setTransform(vec({1, 2}), vec({1, 2, 3}));
            }),
            preconditionFailed("offsets.size() == factors.size()"));
}

TEST(ModelDataTransform, BinaryFormAndOffsetsWithoutFactors)
{
  // Offsets only: a stream may carry one vector, which leaves the transform inactive.
  const QByteArray bytes = ModelStreamWriter().u32(1).u8(1).u32(2).f64(1).f64(2).u8(0).bytes();
  // Version word, presence flag, count, two doubles, then the flag of the absent factors, which
  // has no count after it: 26 bytes in all.
  ASSERT_EQ(bytes.size(), 4 + 1 + 4 + 16 + 1);
  QDataStream in(bytes);
  ModelDataTransform t;
  t.inputFromStream(in);
  EXPECT_TRUE(in.atEnd());
  EXPECT_FALSE(t.active());
  ASSERT_TRUE(t.offsets());
  EXPECT_EQ(*t.offsets(), vec({1, 2}));
  Vector x = vec({5, 6});
  t.transformInputData(x);
  EXPECT_EQ(x, vec({5, 6}));
  // The lone vector is kept and written again, although it has no effect on input data.
  EXPECT_EQ(bytesOf([&](QDataStream& s) { t.outputToStream(s); }), bytes);

  ModelDataTransform active;
  active.setTransform(vec({1}), vec({-2}));
  EXPECT_EQ(bytesOf([&](QDataStream& s) { active.outputToStream(s); }),
            ModelStreamWriter().u32(1).u8(1).u32(1).f64(1).u8(1).u32(1).f64(-2).bytes());
}

TEST(ModelDataTransform, RefusedBinaryKeepsTheTransform)
{
  ModelDataTransform t;
  t.setTransform(vec({1}), vec({2}));
  const ModelDataTransform before = t;
  // In the last row the offset 7 is read completely before the factors break off. Storing each
  // vector as soon as it was read would leave that 7 in the transform.
  const QByteArray cases[] = {
      ModelStreamWriter().u32(2).u8(0).u8(0).bytes(),
      ModelStreamWriter().u32(1).u8(1).u32(3).f64(1).bytes(),             // count beyond the bytes
      ModelStreamWriter().u32(1).u8(1).u32(1).f64(7).u8(1).u32(1).bytes() // cut in the factors
  };
  // Matched to the cases by index; the loop bound of 3 has to grow with both arrays.
  const char* statuses[] = {"ReadCorruptData", "ReadPastEnd", "ReadPastEnd"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QDataStream in(cases[i]);
    EXPECT_EQ(loadFailureOf([&] { t.inputFromStream(in); }).message,
              loadFailedMessage(statuses[i]));
    EXPECT_EQ(t, before);
  }
}

TEST(ModelDataTransform, TextForm)
{
  ModelDataTransform t;
  t.setTransform(vec({0.1, -2.5e-300}), vec({1.0 / 3.0, 4}));
  std::stringstream text;
  t.outputToStream(text);
  EXPECT_EQ(text.str(), "input_data_offsets 0.10000000000000001 -2.5e-300\n"
                        "input_data_factors 0.33333333333333331 4\n");
  ModelDataTransform back;
  back.inputFromStream(text);
  EXPECT_EQ(back, t);

  // Keywords without numbers stand for absent vectors. Since back still holds the values of t,
  // this also shows that such a text clears them.
  std::stringstream bare("input_data_offsets\ninput_data_factors \r\n");
  back.inputFromStream(bare);
  EXPECT_FALSE(back.active());
  EXPECT_FALSE(back.offsets());
  std::stringstream empty_out;
  back.outputToStream(empty_out);
  EXPECT_EQ(empty_out.str(), "input_data_offsets\ninput_data_factors\n");

  // A transform stored with its offsets only (which the data-stream form carries) has a text
  // form that its reader refuses: the two lines must list as many numbers.
  ModelDataTransform offsets_only;
  QDataStream binary(ModelStreamWriter().u32(1).u8(1).u32(2).f64(1).f64(2).u8(0).bytes());
  offsets_only.inputFromStream(binary);
  std::stringstream offsets_text;
  offsets_only.outputToStream(offsets_text);
  EXPECT_EQ(offsets_text.str(), "input_data_offsets 1 2\ninput_data_factors\n");
  EXPECT_EQ(preconditionOf([&] { back.inputFromStream(offsets_text); }),
            preconditionFailed("offsets.size() == factors.size()"));

  // The bare text emptied back, so it is refilled to make the comparison after the refused read
  // meaningful.
  back = t;
  // The tab after the keyword is accepted, so the text gets past the line pattern and fails at the
  // count of 2 against 3.
  std::stringstream unequal("input_data_offsets 1 2\ninput_data_factors\t1 2 3\n");
  EXPECT_EQ(preconditionOf([&] { back.inputFromStream(unequal); }),
            preconditionFailed("offsets.size() == factors.size()"));
  EXPECT_EQ(back, t);
  // A leading space, a number without a digit before its point, and a capital in the second
  // keyword: each breaks the line pattern, the last one only after a valid first line.
  for (const char* bad : {" input_data_offsets 1\ninput_data_factors 1\n",
                          "input_data_offsets .5\ninput_data_factors 1\n",
                          "input_data_offsets 1\nInput_data_factors 1\n"}) {
    SCOPED_TRACE(bad);
    std::stringstream in(bad);
    EXPECT_EQ(checkconditionOf([&] { back.inputFromStream(in); }),
              checkconditionFailed("regex_match(line, rex)"));
  }
}

} // namespace model_data_transform_test
