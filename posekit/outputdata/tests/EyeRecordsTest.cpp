// The eye records: eye closure, gaze with its vergence values, pupils, and
// the eye record that holds them.

#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace eye_records_test {

using namespace ov::eod;
using namespace posekit::test;

TEST(EyeRecords, EyeAndRangeChecks)
{
  // Comparisons with NaN are false, so a check of the form "below 0 or above 1" would let it pass.
  // The setters have to refuse it all the same.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The cases below capture these three records by reference and share them, so anything stored by
  // a refused call would still be there for the comparison with fresh records.
  EyeClosureOutputData closure;
  GazeOutputData gaze;
  PupilOutputData pupil;
  const char* not_an_eye = "eye_id neither LEFT_EYE nor RIGHT_EYE";
  struct Case
  {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // BOTH_EYES is a valid id elsewhere but names no single eye, so setters and getters refuse it.
  // The literal 1.0000001f rounds to the next float above 1, about 1.00000012, which makes it the
  // tightest test of the upper limit.
  const Case cases[] = {
      // The eye comes first, even with a value in range.
      {"closure of eye 2", [&] { closure.setEyeClosure(BOTH_EYES, 0.5f); }, not_an_eye},
      {"closure of eye 2, out of range", [&] { closure.setEyeClosure(BOTH_EYES, 2); }, not_an_eye},
      {"closure above 1", [&] { closure.setEyeClosure(RIGHT_EYE, 1.0000001f); },
       "closure outside range 0..1"},
      {"closure NaN", [&] { closure.setEyeClosure(LEFT_EYE, nan); }, "closure outside range 0..1"},
      {"confidence below 0", [&] { closure.setClosureConfidence(LEFT_EYE, -0.0001f); },
       "confidence outside range 0..1"},
      {"confidence NaN", [&] { closure.setClosureConfidence(RIGHT_EYE, nan); },
       "confidence outside range 0..1"},
      {"confidence of eye -1", [&] { closure.setClosureConfidence(-1, 0.5f); }, not_an_eye},
      {"calibration NaN", [&] { closure.setCalibStatus(nan); }, "calib_status outside range 0..1"},
      {"calibration above 1", [&] { closure.setCalibStatus(1.5f); },
       "calib_status outside range 0..1"},
      {"reading closure of eye 2", [&] { closure.eyeClosure(BOTH_EYES); }, not_an_eye},
      {"reading confidence of eye 2", [&] { closure.closureConfidence(BOTH_EYES); }, not_an_eye},
      {"gaze centre of eye 2", [&] { gaze.setEyeballCentre(BOTH_EYES, {}); }, not_an_eye},
      {"gaze rotation of eye 3", [&] { gaze.gazeRotation(3); }, not_an_eye},
      {"gaze quality of eye 2", [&] { gaze.setGazeQuality(BOTH_EYES, 3); }, not_an_eye},
      {"pupil of eye 2", [&] { pupil.pupilPosition(BOTH_EYES); }, not_an_eye},
      {"pupil diameter of eye -1", [&] { pupil.setPupilDiameter(-1, 1); }, not_an_eye},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // If a call throws nothing, argumentRefusal returns a text of its own, which matches none of
    // the messages here.
    EXPECT_EQ(argumentRefusal(c.call), c.message);
  }
  // Nothing was stored by the refused calls.
  EXPECT_EQ(serialized(closure), serialized(EyeClosureOutputData()));
  EXPECT_EQ(serialized(gaze), serialized(GazeOutputData()));
  EXPECT_EQ(serialized(pupil), serialized(PupilOutputData()));

  // Both ends of the range belong to it: exactly 0 and exactly 1 are accepted and come back
  // unchanged.
  for (const int eye : {RIGHT_EYE, LEFT_EYE})
    for (const float value : {0.0f, 1.0f}) {
      closure.setEyeClosure(eye, value);
      closure.setClosureConfidence(eye, value);
      EXPECT_EQ(closure.eyeClosure(eye), value);
      EXPECT_EQ(closure.closureConfidence(eye), value);
    }
}

TEST(EyeRecords, WireLayouts)
{
  // Every float gets a different value, so two swapped fields cannot cancel out. The fractions are
  // sums of powers of two and therefore exact, which allows comparison without a tolerance.
  EyeClosureOutputData closure;
  closure.setEyeClosure(RIGHT_EYE, 0.125f);
  closure.setEyeClosure(LEFT_EYE, 0.25f);
  closure.setClosureConfidence(RIGHT_EYE, 0.375f);
  closure.setClosureConfidence(LEFT_EYE, 0.5f);
  closure.setCalibStatus(0.625f);
  closure.setBlinking(true);
  closure.setBlinkFrequency(7);
  closure.setBlinkDuration(8);
  closure.setPerclos(9);
  const std::vector<char> c = fieldBytes(closure);
  // Five floats, one flag byte and three more floats: 20 + 1 + 12 = 33.
  ASSERT_EQ(c.size(), 33u);
  const float closure_values[] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f};
  // Right comes before left, first for the closures and then for the confidences.
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(fieldAt<float>(c, 4 * k), closure_values[k]) << k;
  EXPECT_EQ(fieldAt<std::uint8_t>(c, 20), 1);
  // The fields are packed without padding, so the floats after the flag byte start at the odd
  // offsets 21, 25 and 29.
  EXPECT_EQ(fieldAt<float>(c, 21), 7.0f);
  EXPECT_EQ(fieldAt<float>(c, 25), 8.0f);
  EXPECT_EQ(fieldAt<float>(c, 29), 9.0f);
  EXPECT_EQ(valueCells(closure), (std::vector<std::string>{"0.125", "0.25", "0.375", "0.5",
                                                           "0.625", "1", "7", "8", "9"}));
  EXPECT_EQ(columnCells(closure),
            (std::vector<std::string>{"RIGHT_EYE_CLOSE", "LEFT_EYE_CLOSE", "RIGHT_CLOS_CONF",
                                      "LEFT_CLOS_CONF", "EYE_CLOSE_CALIB", "BLINKING", "BLINK_FREQ",
                                      "BLINK_DURATION", "PERCLOS"}));

  GazeOutputData gaze;
  gaze.setGazeQuality(RIGHT_EYE, 2);
  gaze.setEyeballCentre(RIGHT_EYE, {1, 2, 3});
  gaze.setGazeRotation(RIGHT_EYE, {4, 5});
  gaze.setGazeQuality(LEFT_EYE, 1);
  gaze.setEyeballCentre(LEFT_EYE, {6, 7, 8});
  gaze.setGazeRotation(LEFT_EYE, {9, 10});
  gaze.setSaccade(true);
  const std::vector<char> g = fieldBytes(gaze);
  // Each eye takes 21 bytes: one for quality, twelve for the centre and eight for the rotation.
  // Two eyes and two flag bytes give 44.
  ASSERT_EQ(g.size(), 44u);
  EXPECT_EQ(fieldAt<std::uint8_t>(g, 0), 2);
  EXPECT_EQ(fieldAt<float>(g, 1), 1.0f);
  EXPECT_EQ(fieldAt<float>(g, 17), 5.0f);
  // The left eye's block starts at 21 with its quality. Its centre follows at 22 and its rotation
  // at 34, which puts the second angle at 38.
  EXPECT_EQ(fieldAt<std::uint8_t>(g, 21), 1);
  EXPECT_EQ(fieldAt<float>(g, 22), 6.0f);
  EXPECT_EQ(fieldAt<float>(g, 38), 10.0f);
  // Left unset above. It shows that the saccade flag goes into the last byte and not into this
  // one.
  EXPECT_EQ(fieldAt<std::uint8_t>(g, 42), 0);
  EXPECT_EQ(fieldAt<std::uint8_t>(g, 43), 1);

  PupilOutputData pupil;
  pupil.setPupilPosition(RIGHT_EYE, {1, 2, 3});
  pupil.setPupilDiameter(RIGHT_EYE, 4);
  pupil.setPupilPosition(LEFT_EYE, {5, 6, 7});
  pupil.setPupilDiameter(LEFT_EYE, 8);
  const std::vector<char> p = fieldBytes(pupil);
  ASSERT_EQ(p.size(), 32u);
  // The setters were given 1 to 8 in wire order, so the float at offset 4k must be k + 1. The
  // right diameter, 4, is at offset 12, between the two positions.
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(fieldAt<float>(p, 4 * k), static_cast<float>(k + 1)) << k;
  EXPECT_EQ(valueCells(pupil), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(columnCells(pupil),
            (std::vector<std::string>{"PUPIL_R_X", "PUPIL_R_Y", "PUPIL_R_Z", "PUPIL_R_DIAM",
                                      "PUPIL_L_X", "PUPIL_L_Y", "PUPIL_L_Z", "PUPIL_L_DIAM"}));

  // The casts are needed because a braced list of pointers to three different classes has no
  // common type to deduce.
  for (const Serializable* record : {static_cast<const Serializable*>(&closure),
                                     static_cast<const Serializable*>(&gaze),
                                     static_cast<const Serializable*>(&pupil)}) {
    SCOPED_TRACE(int(record->objectID()));
    const auto back = readBackRecord(*record);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialized(*back), serialized(*record));
  }
}

/// The five vergence cells of the gaze record's text form.
std::vector<double> vergenceOf(const GazeOutputData& gaze)
{
  const std::vector<std::string> cells = valueCells(gaze);
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(cells.size(), 19u);
  std::vector<double> values;
  // The first 14 cells are the stored fields: two qualities, six centre values, four angles and
  // two flags. The five after them are computed for the text and take no room in the 44 bytes of
  // the binary form.
  for (std::size_t k = 14; k < cells.size(); ++k)
    values.push_back(std::stod(cells[k]));
  return values;
}

GazeOutputData converging(std::uint8_t right_quality, std::uint8_t left_quality, float turn)
{
  GazeOutputData gaze;
  gaze.setGazeQuality(RIGHT_EYE, right_quality);
  gaze.setGazeQuality(LEFT_EYE, left_quality);
  gaze.setEyeballCentre(RIGHT_EYE, {-0.03f, 0, 0.5f});
  gaze.setEyeballCentre(LEFT_EYE, {0.03f, 0, 0.5f});
  // Opposite signs turn the eyes towards each other for a positive turn and apart for a negative
  // one. With 0 the rays are parallel.
  gaze.setGazeRotation(RIGHT_EYE, {0, -turn});
  gaze.setGazeRotation(LEFT_EYE, {0, turn});
  return gaze;
}

TEST(GazeOutputData, VergenceValuesOfTheTextForm)
{
  EXPECT_EQ(columnCells(GazeOutputData()).size(), 19u);
  EXPECT_EQ(columnCells(GazeOutputData())[14], "VERGE_PNT_X");
  const std::vector<double> zeros(5, 0.0);
  // A fresh record has no vergence point, and its cells hold zeros so that the number of columns
  // stays the same.
  EXPECT_EQ(vergenceOf(GazeOutputData()), zeros);

  // Both eyes turned 0.1 inwards from 3 cm either side of the middle: the
  // rays cross on the middle line, 0.03 / tan 0.1 in front of the eyes.
  const std::vector<double> v = vergenceOf(converging(3, 3, 0.1f));
  // Each ray moves 0.03 sideways while going 0.03 / tan 0.1 = 0.299 forwards. Forwards is towards
  // smaller z, so the crossing lies at 0.5 - 0.299 = 0.201.
  const double depth = 0.03 / std::tan(0.1);
  EXPECT_NEAR(v[0], 0, 1e-6);
  EXPECT_NEAR(v[1], 0, 1e-6);
  EXPECT_NEAR(v[2], 0.5 - depth, 1e-6);
  // The plain numbers here and for v[3] guard against a mistake in the depth formula of the test
  // itself.
  EXPECT_NEAR(v[2], 0.201, 1e-5);
  EXPECT_NEAR(v[3], depth, 1e-6);
  EXPECT_NEAR(v[3], 0.299, 1e-5);
  // The angle between the two rays, the sum of both turns: 0.1 + 0.1.
  EXPECT_NEAR(v[4], 0.2, 1e-6);

  struct Case
  {
    const char* what;
    GazeOutputData gaze;
  };
  // Parallel rays do not meet, and diverging ones would meet behind the eyes. Quality 3 is needed
  // on both sides: 3 with 2 is not enough.
  const Case no_vergence[] = {
      {"parallel rays", converging(3, 3, 0)},
      {"diverging rays", converging(3, 3, -0.1f)},
      {"right eye of quality 3 only", converging(3, 2, 0.1f)},
      {"left eye of quality 3 only", converging(0, 3, 0.1f)},
  };
  for (const Case& c : no_vergence) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vergenceOf(c.gaze), zeros);
  }
}

TEST(EyeOutputData, HoldsTheThreeEyeRecords)
{
  EyeOutputData eyes;
  // The record has no fields of its own: id 15, a size of 2, then the two bytes that a record
  // without sub-objects still writes.
  EXPECT_EQ(hexBytes(serialized(eyes)), "0F 00 02 01 00");
  EXPECT_FALSE(eyes.eyeClosureOutputData());
  const auto closure = eyes.addNewSubObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID);
  const auto gaze = eyes.addNewSubObject<GazeOutputData>(GazeOutputData::OBJECT_ID);
  const auto pupil = eyes.addNewSubObject<PupilOutputData>(PupilOutputData::OBJECT_ID);
  EXPECT_EQ(eyes.eyeClosureOutputData(), closure);
  EXPECT_EQ(eyes.gazeOutputData(), gaze);
  EXPECT_EQ(eyes.pupilOutputData(), pupil);
  // A composite holds one record per id. The second gaze record is refused although it is a
  // different object.
  EXPECT_EQ(serializableRefusal([&] {
              eyes.addSubObject(std::shared_ptr<GazeOutputData>(new GazeOutputData));
            }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");

  // A listener resets a record by assigning a new one to it.
  closure->setPerclos(0.5f);
  *closure = EyeClosureOutputData();
  EXPECT_EQ(closure->perclos(), 0.0f);
}

} // namespace eye_records_test
