/*
 * Keeps a double-precision head pose in which the quaternion is the leading form of the rotation
 * and the Euler angles are a stored result of it. Both rotation setters and readFields store the
 * quaternion first and then call deriveEuler; the upgrade from HeadOutputData goes the other way,
 * from angles to quaternion. Values cross the interface as vectors but are held in fixed arrays,
 * so the setters check lengths before copying. Binary writing and reading must list the fields in
 * the same order.
 */
#include "posekit/outputdata/HeadOutputDataV2.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/GeomUtils.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

#include <algorithm>

namespace ov::eod {

namespace {

constexpr const char* kHeadOutputDataV2Source = "eod\\headoutputdatav2";

// The braces still select the vector's iterator-range constructor, since iterators do not convert
// to double; the result is an independent copy with N elements.
template <std::size_t N>
std::vector<double> toVector(const std::array<double, N>& values)
{
  return {values.begin(), values.end()};
}

// Copies as many elements as the vector has, without comparing that with N: callers must pass at
// most N, which is why the setters check sizes first.
template <std::size_t N>
void assign(std::array<double, N>& values, const std::vector<double>& from)
{
  std::copy(from.begin(), from.end(), values.begin());
}

// Float to double is exact, so no digits are gained: 0.1f becomes about 0.10000000149, not 0.1.
template <std::size_t N>
std::array<double, N> widened(const std::array<float, N>& values)
{
  std::array<double, N> result;
  std::copy(values.begin(), values.end(), result.begin());
  return result;
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(HeadOutputDataV2)

HeadOutputDataV2::HeadOutputDataV2(const HeadOutputData& older)
    : EngineOutputBase(older),
      m_trackState(older.trackState() != 0 ? 1 : 0),
      m_pos(widened(older.pos())),
      m_rotationEuler(widened(older.rotationEuler())),
      m_headConfidence(older.headConfidence()),
      m_modelQuality(older.modelQuality()),
      m_eyeballPos{widened(older.eyeball(RIGHT_EYE)), widened(older.eyeball(LEFT_EYE))}
{
  // Needs m_rotationEuler, so it runs after the initialisers. deriveEuler is left out on purpose
  // of the result: it would replace the old angles by the canonical ones. The eyeball initialiser
  // above is positional and so relies on RIGHT_EYE being index 0.
  assign(m_rotationQuaternion, utils::eulerToQuaternion(toVector(m_rotationEuler)));
}

std::uint8_t HeadOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> HeadOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new HeadOutputDataV2(*this));
}

std::uint32_t HeadOutputDataV2::fieldsSize() const
{
  // 1 + 24 + 32 + 8 + 1 + 24 + 24 bytes; the Euler angles are not counted because writeFields
  // leaves them out.
  return 114;
}

std::vector<double> HeadOutputDataV2::pos() const
{
  return toVector(m_pos);
}

void HeadOutputDataV2::setPos(const std::vector<double>& pos)
{
  OV_EOD_REQUIRE(pos.size() == 3, kHeadOutputDataV2Source, "pos expected to be 3D point");
  assign(m_pos, pos);
}

std::vector<double> HeadOutputDataV2::rotationQuaternion() const
{
  return toVector(m_rotationQuaternion);
}

std::vector<double> HeadOutputDataV2::rotationEuler() const
{
  return toVector(m_rotationEuler);
}

void HeadOutputDataV2::setRotationEuler(const std::vector<double>& euler)
{
  OV_EOD_REQUIRE(euler.size() == 3, kHeadOutputDataV2Source,
                 "rotation expected to be 3D euler angle");
  // The given angles are not stored but recomputed from the quaternion, so that both forms agree
  // whichever setter was used. For example, x angles of 0.5 and 0.5 + 2π give the same quaternion,
  // and so the same angles read back, up to rounding.
  assign(m_rotationQuaternion, utils::eulerToQuaternion(euler));
  deriveEuler();
}

void HeadOutputDataV2::setRotationQuaternion(const std::vector<double>& quaternion)
{
  OV_EOD_REQUIRE(quaternion.size() == 4, kHeadOutputDataV2Source,
                 "rotation expected to be quaternion for 3D space (i.e. 4 dimensions)");
  assign(m_rotationQuaternion, quaternion);
  deriveEuler();
}

void HeadOutputDataV2::setHeadConfidence(double confidence)
{
  // Written as two conditions that must hold, because comparisons with NaN are false; testing for
  // below 0 or above 1 instead would let NaN through.
  OV_EOD_REQUIRE(confidence >= 0 && confidence <= 1, kHeadOutputDataV2Source,
                 "head_confidencec outside the range 0..1");
  m_headConfidence = confidence;
}

std::vector<double> HeadOutputDataV2::eyeballPos(int eye_id) const
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kHeadOutputDataV2Source,
                 "eye_id is neither LEFT_EYE nor RIGHT_EYE");
  return toVector(m_eyeballPos[eye_id]);
}

void HeadOutputDataV2::setEyeballPos(int eye_id, const std::vector<double>& eyeball_pos)
{
  OV_EOD_REQUIRE(isSingleEye(eye_id), kHeadOutputDataV2Source,
                 "eye_id neither LEFT_EYE nor RIGHT_EYE");
  OV_EOD_REQUIRE(eyeball_pos.size() == 3, kHeadOutputDataV2Source,
                 "eyeball_pos expected to be 3D point");
  assign(m_eyeballPos[eye_id], eyeball_pos);
}

void HeadOutputDataV2::deriveEuler()
{
  assign(m_rotationEuler, utils::quaternionToEuler(toVector(m_rotationQuaternion)));
}

void HeadOutputDataV2::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_trackState);
  writeField(buffer, m_pos);
  writeField(buffer, m_rotationQuaternion);
  writeField(buffer, m_headConfidence);
  writeField(buffer, m_modelQuality);
  writeField(buffer, m_eyeballPos[RIGHT_EYE]);
  writeField(buffer, m_eyeballPos[LEFT_EYE]);
}

void HeadOutputDataV2::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  readField(buffer, pos, m_trackState);
  readField(buffer, pos, m_pos);
  readField(buffer, pos, m_rotationQuaternion);
  // Must follow the quaternion, its only input. Done before the remaining reads, it leaves both
  // rotation forms in step even if one of those throws.
  deriveEuler();
  readField(buffer, pos, m_headConfidence);
  readField(buffer, pos, m_modelQuality);
  readField(buffer, pos, m_eyeballPos[RIGHT_EYE]);
  readField(buffer, pos, m_eyeballPos[LEFT_EYE]);
}

void HeadOutputDataV2::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"TRACK_STATE", "HPOS_FILT_X", "HPOS_FILT_Y", "HPOS_FILT_Z", "HROT_FILT_Q0",
                        "HROT_FILT_Q1", "HROT_FILT_Q2", "HROT_FILT_Q3", "HPOS_CONF", "MODEL_QUAL",
                        "H_EYEBALL_R_X", "H_EYEBALL_R_Y", "H_EYEBALL_R_Z", "H_EYEBALL_L_X",
                        "H_EYEBALL_L_Y", "H_EYEBALL_L_Z"});
}

void HeadOutputDataV2::writeOwnValues(std::ostream& out) const
{
  // Text shows just whether the state is non-zero, while writeFields keeps the raw byte: a state
  // of 5 stays 5 in the stream.
  writeValue(out, trackState());
  writeValue(out, m_pos);
  writeValue(out, m_rotationQuaternion);
  writeValue(out, m_headConfidence);
  writeValue(out, static_cast<std::int32_t>(m_modelQuality));
  writeValue(out, m_eyeballPos[RIGHT_EYE]);
  writeValue(out, m_eyeballPos[LEFT_EYE]);
}

} // namespace ov::eod
