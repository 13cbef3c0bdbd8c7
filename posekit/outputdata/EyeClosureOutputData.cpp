/*
 * Keeps the closure measurements of both eyes in two-element arrays indexed directly by eye id,
 * next to values that hold for the face as a whole. The setters for closure, confidence and
 * calibration check their input, while reading fills the members directly. Size, writing, reading
 * and the text columns each list the fields separately, so a change to the fields has to be made
 * in all of them.
 */
#include "posekit/outputdata/EyeClosureOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kEyeClosureOutputDataSource = "eod\\eyeclosureoutputdata";
constexpr const char* kNotAnEye = "eye_id neither LEFT_EYE nor RIGHT_EYE";

// NaN fails both comparisons.
bool inUnitRange(float value)
{
  return value >= 0 && value <= 1;
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(EyeClosureOutputData)

std::uint8_t EyeClosureOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> EyeClosureOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new EyeClosureOutputData(*this));
}

std::uint32_t EyeClosureOutputData::fieldsSize() const
{
  // Two closures (8), two confidences (8), calibration (4), the blinking byte (1) and three more
  // floats (12) make 33. The sizeof of a struct of these members could be larger because of
  // padding.
  return 33;
}

float EyeClosureOutputData::eyeClosure(int eye_id) const
{
  // The id becomes the array index, so BOTH_EYES, which is 2, has to be refused here: it would
  // read past the two elements.
  OV_EOD_REQUIRE(isSingleEye(eye_id), kEyeClosureOutputDataSource, kNotAnEye);
  return m_eyeClosure[eye_id];
}

void EyeClosureOutputData::setEyeClosure(int eye_id, float closure)
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kEyeClosureOutputDataSource, kNotAnEye);
  OV_EOD_REQUIRE(inUnitRange(closure), kEyeClosureOutputDataSource, "closure outside range 0..1");
  m_eyeClosure[eye_id] = closure;
}

float EyeClosureOutputData::closureConfidence(int eye_id) const
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kEyeClosureOutputDataSource, kNotAnEye);
  return m_closureConfidence[eye_id];
}

void EyeClosureOutputData::setClosureConfidence(int eye_id, float confidence)
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kEyeClosureOutputDataSource, kNotAnEye);
  OV_EOD_REQUIRE(inUnitRange(confidence), kEyeClosureOutputDataSource,
                 "confidence outside range 0..1");
  m_closureConfidence[eye_id] = confidence;
}

void EyeClosureOutputData::setCalibStatus(float calib_status)
{
  OV_EOD_REQUIRE(inUnitRange(calib_status), kEyeClosureOutputDataSource,
                 "calib_status outside range 0..1");
  m_calibStatus = calib_status;
}

void EyeClosureOutputData::writeFields(std::vector<char>& buffer) const
{
  // The order of these calls is the binary layout, and readFields must follow it exactly, or every
  // later field is read from the wrong bytes.
  writeField(buffer, m_eyeClosure);
  writeField(buffer, m_closureConfidence);
  writeField(buffer, m_calibStatus);
  writeField(buffer, m_blinking);
  writeField(buffer, m_blinkFrequency);
  writeField(buffer, m_blinkDuration);
  writeField(buffer, m_perclos);
}

void EyeClosureOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // No range is checked on reading, so a stored closure of 1.5 is kept and returned by eyeClosure.
  readField(buffer, pos, m_eyeClosure);
  readField(buffer, pos, m_closureConfidence);
  readField(buffer, pos, m_calibStatus);
  readField(buffer, pos, m_blinking);
  readField(buffer, pos, m_blinkFrequency);
  readField(buffer, pos, m_blinkDuration);
  readField(buffer, pos, m_perclos);
}

void EyeClosureOutputData::writeOwnColumnNames(std::ostream& out) const
{
  // Nine names for nine values: each array in writeOwnValues fills two columns, right eye first.
  writeColumnName(out, {"RIGHT_EYE_CLOSE", "LEFT_EYE_CLOSE", "RIGHT_CLOS_CONF", "LEFT_CLOS_CONF",
                        "EYE_CLOSE_CALIB", "BLINKING", "BLINK_FREQ", "BLINK_DURATION", "PERCLOS"});
}

void EyeClosureOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_eyeClosure);
  writeValue(out, m_closureConfidence);
  writeValue(out, m_calibStatus);
  // Goes through the accessor, so any nonzero byte that was read counts as true in the text, while
  // writeFields keeps the byte itself.
  writeValue(out, blinking());
  writeValue(out, m_blinkFrequency);
  writeValue(out, m_blinkDuration);
  writeValue(out, m_perclos);
}

} // namespace ov::eod
