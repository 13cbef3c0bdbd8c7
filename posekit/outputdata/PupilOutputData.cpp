/*
 * Stores a position and a diameter for each of two eyes and converts them to bytes and text cells.
 * The per-eye getters and setters all pass through the private pupil overloads, which check the
 * eye id. Serialization walks the array directly, so the array order is also the order of the
 * bytes and the columns.
 */
#include "posekit/outputdata/PupilOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

constexpr const char* kPupilOutputDataSource = "eod\\pupiloutputdata";

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(PupilOutputData)

std::uint8_t PupilOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> PupilOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new PupilOutputData(*this));
}

std::uint32_t PupilOutputData::fieldsSize() const
{
  // Each eye takes three position floats and one diameter, 16 bytes, and there are two eyes.
  return 32;
}

// Returns a reference into m_pupils, so the setters' assignments change the record itself. The id
// is used directly as the index, which is why it must be checked first.
PupilOutputData::Pupil& PupilOutputData::pupil(int eye_id)
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kPupilOutputDataSource,
                 "eye_id neither LEFT_EYE nor RIGHT_EYE");
  return m_pupils[eye_id];
}

const PupilOutputData::Pupil& PupilOutputData::pupil(int eye_id) const
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kPupilOutputDataSource,
                 "eye_id neither LEFT_EYE nor RIGHT_EYE");
  return m_pupils[eye_id];
}

std::array<float, 3> PupilOutputData::pupilPosition(int eye_id) const
{
  return pupil(eye_id).position;
}

void PupilOutputData::setPupilPosition(int eye_id, const std::array<float, 3>& position)
{
  pupil(eye_id).position = position;
}

float PupilOutputData::pupilDiameter(int eye_id) const
{
  return pupil(eye_id).diameter;
}

void PupilOutputData::setPupilDiameter(int eye_id, float diameter)
{
  pupil(eye_id).diameter = diameter;
}

void PupilOutputData::writeFields(std::vector<char>& buffer) const
{
  for (const Pupil& p : m_pupils) {
    writeField(buffer, p.position);
    writeField(buffer, p.diameter);
  }
}

void PupilOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  for (Pupil& p : m_pupils) {
    readField(buffer, pos, p.position);
    readField(buffer, pos, p.diameter);
  }
}

void PupilOutputData::writeOwnColumnNames(std::ostream& out) const
{
  // The names must follow the order in which writeOwnValues walks m_pupils: right eye at index 0,
  // then left, each with its position before its diameter.
  writeColumnName(out, {"PUPIL_R_X", "PUPIL_R_Y", "PUPIL_R_Z", "PUPIL_R_DIAM", "PUPIL_L_X",
                        "PUPIL_L_Y", "PUPIL_L_Z", "PUPIL_L_DIAM"});
}

void PupilOutputData::writeOwnValues(std::ostream& out) const
{
  for (const Pupil& p : m_pupils) {
    writeValue(out, p.position);
    writeValue(out, p.diameter);
  }
}

} // namespace ov::eod
