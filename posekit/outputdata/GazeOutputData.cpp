/*
 * Stores quality, eyeball centre and gaze rotation per eye and writes them in binary and text
 * form. The eyes sit in an array indexed by eye id, which the public accessors reach through
 * eye(). Both forms walk that array in index order, right eye first, and the fixed column names
 * depend on this. The text form also carries vergence values, computed from both eyes at writing
 * time and not stored.
 */
#include "posekit/outputdata/GazeOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/GeomUtils.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

#include <vector>

namespace ov::eod {

namespace {

constexpr const char* kGazeOutputDataSource = "eod\\gazeoutputdata";

// The geometry functions take vectors, while the record keeps fixed-size arrays.
template <std::size_t N>
std::vector<float> toVector(const std::array<float, N>& values)
{
  return {values.begin(), values.end()};
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(GazeOutputData)

std::uint8_t GazeOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GazeOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new GazeOutputData(*this));
}

std::uint32_t GazeOutputData::fieldsSize() const
{
  // Each eye takes 1 + 12 + 8 = 21 bytes; two eyes make 42, and the two flags add 2.
  return 44;
}

GazeOutputData::Eye& GazeOutputData::eye(int eye_id)
{
  // The id becomes the index into a two-element array, so this check keeps the access in bounds.
  OV_EOD_REQUIRE(isSingleEye(eye_id), kGazeOutputDataSource,
                 "eye_id neither LEFT_EYE nor RIGHT_EYE");
  return m_eyes[eye_id];
}

const GazeOutputData::Eye& GazeOutputData::eye(int eye_id) const
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kGazeOutputDataSource,
                 "eye_id neither LEFT_EYE nor RIGHT_EYE");
  return m_eyes[eye_id];
}

std::uint8_t GazeOutputData::gazeQuality(int eye_id) const
{
  return eye(eye_id).quality;
}

void GazeOutputData::setGazeQuality(int eye_id, std::uint8_t quality)
{
  eye(eye_id).quality = quality;
}

std::array<float, 3> GazeOutputData::eyeballCentre(int eye_id) const
{
  return eye(eye_id).centre;
}

void GazeOutputData::setEyeballCentre(int eye_id, const std::array<float, 3>& centre)
{
  eye(eye_id).centre = centre;
}

std::array<float, 2> GazeOutputData::gazeRotation(int eye_id) const
{
  return eye(eye_id).rotation;
}

void GazeOutputData::setGazeRotation(int eye_id, const std::array<float, 2>& rotation)
{
  eye(eye_id).rotation = rotation;
}

void GazeOutputData::writeFields(std::vector<char>& buffer) const
{
  for (const Eye& e : m_eyes) {
    writeField(buffer, e.quality);
    writeField(buffer, e.centre);
    writeField(buffer, e.rotation);
  }
  writeField(buffer, m_gazeCalib);
  writeField(buffer, m_saccade);
}

void GazeOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  for (Eye& e : m_eyes) {
    readField(buffer, pos, e.quality);
    readField(buffer, pos, e.centre);
    readField(buffer, pos, e.rotation);
  }
  // The raw flag byte is kept: a 2 counts as true in gazeCalibrated() and is written back as 2.
  readField(buffer, pos, m_gazeCalib);
  readField(buffer, pos, m_saccade);
}

void GazeOutputData::writeOwnColumnNames(std::ostream& out) const
{
  // Six names per eye, two flags and five vergence values make 19, in the order writeOwnValues
  // writes them.
  writeColumnName(out, {"GAZE_QUAL_R", "EYEBALL_R_X", "EYEBALL_R_Y", "EYEBALL_R_Z",
                        "GAZE_ROT_R_X", "GAZE_ROT_R_Y", "GAZE_QUAL_L", "EYEBALL_L_X",
                        "EYEBALL_L_Y", "EYEBALL_L_Z", "GAZE_ROT_L_X", "GAZE_ROT_L_Y",
                        "GAZE_CALIB", "SACCADE", "VERGE_PNT_X", "VERGE_PNT_Y", "VERGE_PNT_Z",
                        "VERGE_DIST", "VERGE_ANGLE"});
}

void GazeOutputData::writeOwnValues(std::ostream& out) const
{
  for (const Eye& e : m_eyes) {
    // A std::uint8_t sent to a stream prints as a character, so the quality is widened to an
    // integer first.
    writeValue(out, static_cast<std::int32_t>(e.quality));
    writeValue(out, e.centre);
    writeValue(out, e.rotation);
  }
  writeValue(out, gazeCalibrated());
  writeValue(out, saccade());
  writeVergence(out);
}

// Writes five values in every case that returns, zeros included, so that a row keeps its column
// count.
void GazeOutputData::writeVergence(std::ostream& out) const
{
  std::vector<float> point(3, 0.0f);
  float distance = 0;
  float angle = 0;
  const Eye& right = m_eyes[RIGHT_EYE];
  const Eye& left = m_eyes[LEFT_EYE];
  // The test is for equality, so a quality of 4 gives zeros just as 2 does.
  if (right.quality == QUALITY_VERGENCE && left.quality == QUALITY_VERGENCE) {
    const std::vector<float> right_centre = toVector(right.centre);
    const std::vector<float> left_centre = toVector(left.centre);
    const std::vector<float> right_direction = utils::gazeDirection(toVector(right.rotation));
    const std::vector<float> left_direction = utils::gazeDirection(toVector(left.rotation));
    // rayMidpoint comes first because it is the call that can throw GeomUtilsError; distance and
    // angle are then still 0.
    try {
      point = utils::rayMidpoint(right_centre, right_direction, left_centre, left_direction);
      // With centres (-30, 0, 0) and (30, 0, 0) and a vergence point of (0, 0, -600), the middle
      // is the origin and the distance 600.
      const std::vector<float> middle =
          utils::scaleVector(0.5f, utils::addVectors(left_centre, right_centre));
      distance = utils::vectorNorm(utils::subtractVectors(point, middle));
      angle = utils::vectorAngle(right_direction, left_direction);
    } catch (const utils::GeomUtilsError&) {
      // Parallel or diverging gaze has no vergence point.
      point.assign(3, 0.0f);
    }
  }
  for (const float coordinate : point)
    writeValue(out, coordinate);
  writeValue(out, distance);
  writeValue(out, angle);
}

} // namespace ov::eod
