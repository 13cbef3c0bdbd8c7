// The head pose records in both versions: wire layouts, setter checks, the
// rotation kept in two forms, the upgrade of the first version and the text
// form.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/GeomUtils.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/RecordUpgradeTables.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace head_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Doubles = std::vector<double>;

// The values are exact in binary, so the tests can compare doubles with EXPECT_EQ. The quaternion
// has length 1 (4 × 0.25), and the two eyeballs differ, so swapped eyes show up. Track state 7
// tells the stored byte from the boolean that trackState() returns.
HeadOutputDataV2 distinctHead()
{
  HeadOutputDataV2 head;
  head.setTrackState(7);
  head.setPos({1.5, 2.5, 3.5});
  head.setRotationQuaternion({0.5, -0.5, 0.5, 0.5});
  head.setHeadConfidence(0.75);
  head.setModelQuality(9);
  head.setEyeballPos(RIGHT_EYE, {-0.25, 0.125, 4.5});
  head.setEyeballPos(LEFT_EYE, {0.25, -0.125, 5.5});
  return head;
}

TEST(HeadOutputDataV2, WireLayout)
{
  const HeadOutputDataV2 head = distinctHead();
  EXPECT_EQ(head.objectID(), 16);
  // The 114 bytes of fields are 1 + 3·8 + 4·8 + 8 + 1 + 3·8 + 3·8; the record adds one byte before
  // and one after them.
  EXPECT_EQ(head.dataSize(), 1u + 114u + 1u);
  const std::vector<char> f = fieldBytes(head);
  ASSERT_EQ(f.size(), 114u);
  // Fields are packed without padding, so the one-byte track state puts the position at offset 1,
  // and a changed field width would move everything behind it.
  EXPECT_EQ(fieldAt<std::uint8_t>(f, 0), 7);
  EXPECT_EQ(fieldAt<double>(f, 1), 1.5);
  EXPECT_EQ(fieldAt<double>(f, 9), 2.5);
  EXPECT_EQ(fieldAt<double>(f, 17), 3.5);
  EXPECT_EQ(fieldAt<double>(f, 25), 0.5);
  EXPECT_EQ(fieldAt<double>(f, 33), -0.5);
  EXPECT_EQ(fieldAt<double>(f, 41), 0.5);
  EXPECT_EQ(fieldAt<double>(f, 49), 0.5);
  EXPECT_EQ(fieldAt<double>(f, 57), 0.75);
  EXPECT_EQ(fieldAt<std::uint8_t>(f, 65), 9);
  EXPECT_EQ(fieldAt<double>(f, 66), -0.25);
  EXPECT_EQ(fieldAt<double>(f, 74), 0.125);
  EXPECT_EQ(fieldAt<double>(f, 82), 4.5);
  EXPECT_EQ(fieldAt<double>(f, 90), 0.25);
  EXPECT_EQ(fieldAt<double>(f, 98), -0.125);
  EXPECT_EQ(fieldAt<double>(f, 106), 5.5);

  // A new record: identity quaternion on the wire, Euler angles 0.
  const HeadOutputDataV2 fresh;
  // hexBytes() spends three characters on a byte, so byte 25, the start of the first quaternion
  // component, is at character 75, and 8 bytes without the last space take 23. The text is 1.0 as
  // a big-endian double.
  EXPECT_EQ(hexBytes(fieldBytes(fresh)).substr(25 * 3, 8 * 3 - 1), "3F F0 00 00 00 00 00 00");
  EXPECT_EQ(fresh.rotationEuler(), (Doubles{0, 0, 0}));
  EXPECT_FALSE(fresh.trackState());
}

TEST(HeadOutputDataV2, ReadBackRecomputesTheEulerAngles)
{
  const HeadOutputDataV2 head = distinctHead();
  const auto back = readBack<HeadOutputDataV2>(head);
  ASSERT_TRUE(back);
  EXPECT_EQ(serialized(*back), serialized(head));
  EXPECT_TRUE(back->trackState());
  EXPECT_EQ(back->pos(), head.pos());
  EXPECT_EQ(back->rotationQuaternion(), (Doubles{0.5, -0.5, 0.5, 0.5}));
  // The angles are not on the wire: the reader derives them.
  EXPECT_EQ(back->rotationEuler(), utils::quaternionToEuler({0.5, -0.5, 0.5, 0.5}));
  // Rules out a match of zeros with zeros: a new record starts with these angles, so a reader that
  // skipped the conversion would leave them at 0.
  EXPECT_NE(back->rotationEuler(), (Doubles{0, 0, 0}));
  EXPECT_EQ(back->headConfidence(), 0.75);
  EXPECT_EQ(back->modelQuality(), 9);
  EXPECT_EQ(back->eyeballPos(LEFT_EYE), (Doubles{0.25, -0.125, 5.5}));
}

TEST(HeadOutputDataV2, SetterRefusalsLeaveTheRecordUnchanged)
{
  struct Case
  {
    const char* what;
    std::function<void(HeadOutputDataV2&)> call;
    const char* message;
  };
  // NaN compares false with both limits, so a test written as "below 0 or above 1" would let it
  // in; the setter has to refuse it as well.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"pos of 2", [](auto& h) { h.setPos({1, 2}); }, "pos expected to be 3D point"},
      {"euler of 4", [](auto& h) { h.setRotationEuler({1, 2, 3, 4}); },
       "rotation expected to be 3D euler angle"},
      {"quaternion of 3", [](auto& h) { h.setRotationQuaternion({1, 0, 0}); },
       "rotation expected to be quaternion for 3D space (i.e. 4 dimensions)"},
      {"confidence above 1", [](auto& h) { h.setHeadConfidence(1.0000001); },
       "head_confidencec outside the range 0..1"},
      {"confidence below 0", [](auto& h) { h.setHeadConfidence(-0.0000001); },
       "head_confidencec outside the range 0..1"},
      {"confidence NaN", [nan](auto& h) { h.setHeadConfidence(nan); },
       "head_confidencec outside the range 0..1"},
      {"eyeball of eye 2", [](auto& h) { h.eyeballPos(BOTH_EYES); },
       "eye_id is neither LEFT_EYE nor RIGHT_EYE"},
      // The eye is checked before the size.
      {"eyeball of eye 2, size 2", [](auto& h) { h.setEyeballPos(BOTH_EYES, {1, 2}); },
       "eye_id neither LEFT_EYE nor RIGHT_EYE"},
      {"eyeball of size 2", [](auto& h) { h.setEyeballPos(LEFT_EYE, {1, 2}); },
       "eyeball_pos expected to be 3D point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadOutputDataV2 head = distinctHead();
    EXPECT_EQ(argumentRefusal([&] { c.call(head); }), c.message);
    // Comparing the whole wire form catches a setter that stored part of its value before
    // refusing.
    EXPECT_EQ(serialized(head), serialized(distinctHead()));
  }

  HeadOutputDataV2 head;
  for (const double confidence : {0.0, 1.0}) {
    head.setHeadConfidence(confidence);
    EXPECT_EQ(head.headConfidence(), confidence);
  }
}

TEST(HeadOutputDataV2, RotationFormsKeptInStep)
{
  HeadOutputDataV2 head;
  // Stored as given, not normalised.
  head.setRotationQuaternion({2, 0, 0, 0});
  EXPECT_EQ(head.rotationQuaternion(), (Doubles{2, 0, 0, 0}));
  EXPECT_EQ(head.rotationEuler(), (Doubles{0, 0, 0}));

  head.setRotationEuler({0.1, 0.2, 0.3});
  const Doubles euler = head.rotationEuler();
  // setRotationEuler() keeps the angles that come back from the quaternion, not the ones given, so
  // they match only to rounding. The quaternion comes straight from the input and compares
  // exactly.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(euler[i], 0.1 * (i + 1), 1e-15) << i;
  EXPECT_EQ(head.rotationQuaternion(), utils::eulerToQuaternion({0.1, 0.2, 0.3}));

  // Equivalent angles come back canonical: a turn of π − 0.5 about y comes
  // back as half turns about x and z with 0.5 about y.
  head.setRotationEuler({0, std::numbers::pi - 0.5, 0});
  const Doubles canonical = head.rotationEuler();
  // A half turn can come out as +π or −π, so the size is compared without the sign.
  EXPECT_NEAR(std::abs(canonical[0]), std::numbers::pi, 1e-12);
  EXPECT_NEAR(canonical[1], 0.5, 1e-12);
  EXPECT_GE(head.rotationQuaternion()[0], 0);

  // A quarter turn about y is a pole of the Euler form, where the turns about x and z cannot be
  // told apart; the result has 0 for both and exactly π/2 in the middle.
  const double h = std::sqrt(0.5);
  head.setRotationQuaternion({h, 0, h, 0});
  EXPECT_EQ(head.rotationEuler(), (Doubles{0, std::numbers::pi / 2, 0}));
}

TEST(HeadOutputDataV2, TextForm)
{
  const HeadOutputDataV2 head = distinctHead();
  // Each name is right-aligned in 15 characters and followed by a space, 16 per column, the last
  // one included. Names, order and spacing are compared as one string.
  EXPECT_EQ(columnLine(head),
            "    TRACK_STATE     HPOS_FILT_X     HPOS_FILT_Y     HPOS_FILT_Z    HROT_FILT_Q0 "
            "   HROT_FILT_Q1    HROT_FILT_Q2    HROT_FILT_Q3       HPOS_CONF      MODEL_QUAL "
            "  H_EYEBALL_R_X   H_EYEBALL_R_Y   H_EYEBALL_R_Z   H_EYEBALL_L_X   H_EYEBALL_L_Y "
            "  H_EYEBALL_L_Z ");
  // Track state 7 prints as the boolean 1, model quality as a number.
  EXPECT_EQ(valueCells(head), (std::vector<std::string>{"1", "1.5", "2.5", "3.5", "0.5", "-0.5",
                                                         "0.5", "0.5", "0.75", "9", "-0.25",
                                                         "0.125", "4.5", "0.25", "-0.125", "5.5"}));
}

/// The bytes of a first-version head record.
std::vector<char> headV1Bytes(std::uint8_t track_state, const std::array<float, 3>& euler)
{
  // The fields are written one by one here and not by the record class, so the layout is stated a
  // second time for the class to be held to. The width follows the argument type, one byte for
  // std::uint8_t and four for float: 1 + 12 + 12 + 4 + 1 + 12 + 12 = 54.
  std::vector<char> fields;
  writeField(fields, track_state);
  writeField(fields, std::array<float, 3>{0.5f, -1.5f, 2.25f});
  writeField(fields, euler);
  writeField(fields, 0.875f);
  writeField(fields, std::uint8_t{4});
  writeField(fields, std::array<float, 3>{-0.03f, 0.01f, 0.5f});
  writeField(fields, std::array<float, 3>{0.03f, 0.02f, 0.6f});
  return recordBytes(HeadOutputData::OBJECT_ID, compositePayload(fields, {}));
}

TEST(HeadOutputData, FirstVersionLayoutAndText)
{
  const std::vector<char> bytes = headV1Bytes(2, {0.1f, 0.2f, 0.3f});
  ASSERT_EQ(bytes.size(), 3u + 1u + 54u + 1u);
  std::int32_t pos = 0;
  const auto head =
      std::dynamic_pointer_cast<HeadOutputData>(SerializableFactory::instance().newObject(bytes, pos));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->fieldsSize(), 54u);
  // The first version hands out the stored number, where the second reduces it to a boolean; the
  // text cell below is 2 for the same reason.
  EXPECT_EQ(head->trackState(), 2);
  EXPECT_EQ(head->pos(), (std::array<float, 3>{0.5f, -1.5f, 2.25f}));
  EXPECT_EQ(head->rotationEuler(), (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(head->headConfidence(), 0.875f);
  EXPECT_EQ(head->modelQuality(), 4);
  EXPECT_EQ(head->eyeball(LEFT_EYE), (std::array<float, 3>{0.03f, 0.02f, 0.6f}));
  EXPECT_EQ(argumentRefusal([&] { head->eyeball(BOTH_EYES); }),
            "eye_id is either LEFT_EYE or RIGHT_EYE");
  EXPECT_EQ(serialized(*head), bytes);

  EXPECT_EQ(columnCells(*head),
            (std::vector<std::string>{"TRACK_STATE", "HPOS_FILT_X", "HPOS_FILT_Y", "HPOS_FILT_Z",
                                      "HROT_FILT_X", "HROT_FILT_Y", "HROT_FILT_Z", "HPOS_CONF",
                                      "MODEL_QUAL", "H_EYEBALL_R_X", "H_EYEBALL_R_Y",
                                      "H_EYEBALL_R_Z", "H_EYEBALL_L_X", "H_EYEBALL_L_Y",
                                      "H_EYEBALL_L_Z"}));
  const std::vector<std::string> cells = valueCells(*head);
  // One cell fewer than in the second version, as three angles stand where the four quaternion
  // components do. Stopping here on a wrong count protects the indexing below.
  ASSERT_EQ(cells.size(), 15u);
  EXPECT_EQ(cells[0], "2");
  EXPECT_EQ(cells[8], "4");
}

TEST(HeadOutputData, UpgradeToTheSecondVersion)
{
  const std::array<float, 3> euler{0.1f, -0.7f, 2.9f};
  std::int32_t pos = 0;
  const std::vector<char> bytes = headV1Bytes(7, euler);
  const auto older = SerializableFactory::instance().newObject(bytes, pos);
  // The record is made invalid so that the check after the upgrade sees whether the flag is
  // carried over.
  std::static_pointer_cast<EngineOutputBase>(older)->setValid(false);

  EngineOutputData root;
  root.addSubObject(older);
  upgradeSubObject(root, headUpgradeTable(), false);
  EXPECT_EQ(idsOf(root), (std::vector<int>{HeadOutputDataV2::OBJECT_ID}));
  const auto head = root.subObject<HeadOutputDataV2>(HeadOutputDataV2::OBJECT_ID);
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->isValid());
  head->setValid(true);
  // Track state 7 has become the boolean 1, so the original number does not survive the upgrade.
  EXPECT_EQ(fieldBytes(*head)[0], 1);
  // The angles stay exactly as they were, widened; the quaternion follows them.
  const Doubles widened{euler[0], euler[1], euler[2]};
  // Exact equality holds because the upgrade does not send the angles through the quaternion and
  // back, as setRotationEuler() does. The expected values are widened from the same floats, since
  // 0.1f becomes about 0.1000000015 as a double and would not equal 0.1.
  EXPECT_EQ(head->rotationEuler(), widened);
  EXPECT_EQ(head->rotationQuaternion(), utils::eulerToQuaternion(widened));
  EXPECT_EQ(head->pos(), (Doubles{0.5, -1.5, 2.25}));
  EXPECT_EQ(head->headConfidence(), 0.875);
  EXPECT_EQ(head->modelQuality(), 4);
  EXPECT_EQ(head->eyeballPos(RIGHT_EYE), (Doubles{-0.03f, 0.01f, 0.5f}));

  // A track state of 0 stays 0.
  pos = 0;
  const auto untracked = std::dynamic_pointer_cast<HeadOutputData>(
      SerializableFactory::instance().newObject(headV1Bytes(0, euler), pos));
  // The converting constructor is called directly here, without a root or the table. Together with
  // 7 giving 1 above, this covers both outcomes of the conversion.
  EXPECT_FALSE(HeadOutputDataV2(*untracked).trackState());
}

} // namespace head_records_test
