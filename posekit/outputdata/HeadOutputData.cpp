/*
 * Moves a single-precision head pose between memory, a packed byte stream and text columns. The
 * class has no setters, so values arrive through readFields and leave through the getters,
 * writeFields or writeOwnValues. The bytes carry no field names, so the two binary methods must
 * keep the same order, and the column names must keep that of the values.
 */
#include "posekit/outputdata/HeadOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kHeadOutputDataSource = "eod\\headoutputdata";

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(HeadOutputData)

std::uint8_t HeadOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> HeadOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new HeadOutputData(*this));
}

std::uint32_t HeadOutputData::fieldsSize() const
{
  // Sum of what writeFields appends: 1 + 12 + 12 + 4 + 1 + 12 + 12 = 54, so a changed field
  // changes this number too.
  return 54;
}

const std::array<float, 3>& HeadOutputData::eyeball(int eye_id) const
{
  // The eye id doubles as the index into a two-element array, so it is checked before the access.
  OV_EOD_REQUIRE(isSingleEye(eye_id), kHeadOutputDataSource,
                 "eye_id is either LEFT_EYE or RIGHT_EYE");
  return m_eyeballPos[eye_id];
}

void HeadOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_trackState);
  writeField(buffer, m_pos);
  writeField(buffer, m_rotationEuler);
  writeField(buffer, m_headConfidence);
  writeField(buffer, m_modelQuality);
  writeField(buffer, m_eyeballPos[RIGHT_EYE]);
  writeField(buffer, m_eyeballPos[LEFT_EYE]);
}

void HeadOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_trackState);
  readField(buffer, pos, m_pos);
  readField(buffer, pos, m_rotationEuler);
  readField(buffer, pos, m_headConfidence);
  readField(buffer, pos, m_modelQuality);
  readField(buffer, pos, m_eyeballPos[RIGHT_EYE]);
  readField(buffer, pos, m_eyeballPos[LEFT_EYE]);
}

void HeadOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"TRACK_STATE", "HPOS_FILT_X", "HPOS_FILT_Y", "HPOS_FILT_Z", "HROT_FILT_X",
                        "HROT_FILT_Y", "HROT_FILT_Z", "HPOS_CONF", "MODEL_QUAL", "H_EYEBALL_R_X",
                        "H_EYEBALL_R_Y", "H_EYEBALL_R_Z", "H_EYEBALL_L_X", "H_EYEBALL_L_Y",
                        "H_EYEBALL_L_Z"});
}

void HeadOutputData::writeOwnValues(std::ostream& out) const
{
  // Widened because a stream prints an 8-bit unsigned integer as a character: a state of 65 would
  // come out as the letter A. The model quality below is widened for the same reason.
  writeValue(out, static_cast<std::int32_t>(m_trackState));
  writeValue(out, m_pos);
  writeValue(out, m_rotationEuler);
  writeValue(out, m_headConfidence);
  writeValue(out, static_cast<std::int32_t>(m_modelQuality));
  writeValue(out, m_eyeballPos[RIGHT_EYE]);
  writeValue(out, m_eyeballPos[LEFT_EYE]);
}

} // namespace ov::eod
