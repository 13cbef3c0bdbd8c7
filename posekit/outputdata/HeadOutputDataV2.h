#pragma once
// The head pose record of one face in one frame (object id 16): whether the
// head is tracked, its position, its rotation as a quaternion and as Euler
// angles, the confidence of the pose, the quality of the head model and the
// centres of both eyeballs. The head tracker fills it; the C interface, the
// UDP output and the output-data files read it from the face set.
//
// Own fields, 114 bytes: track state (u8), position x, y, z, quaternion
// q0 (w), q1, q2, q3, confidence (doubles), model quality (u8), right and
// left eyeball centres x, y, z (doubles). The Euler angles (Rx · Ry · Rz, see
// GeomUtils.h) are not written: they are kept in step with the quaternion,
// also when a record is read.
//
// Setters check their arguments and throw std::invalid_argument (located in
// eod\headoutputdatav2) with the record unchanged.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ov::eod {

class HeadOutputData;

class HeadOutputDataV2 : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 16;

  /// Not tracked, at the origin, identity rotation, confidence 0.
  HeadOutputDataV2() = default;
  /// The upgrade of a first-version record: valid flag and sub-records, track
  /// state 1 when the old one is non-zero (else 0), the values widened to
  /// double, the old Euler angles kept exactly and the quaternion made from
  /// them.
  explicit HeadOutputDataV2(const HeadOutputData& older);

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  /// Whether the track state is non-zero.
  bool trackState() const { return m_trackState != 0; }
  void setTrackState(std::uint8_t track_state) { m_trackState = track_state; }
  std::uint8_t modelQuality() const { return m_modelQuality; }
  void setModelQuality(std::uint8_t model_quality) { m_modelQuality = model_quality; }

  std::vector<double> pos() const;
  /// requires: 3 elements ("pos expected to be 3D point").
  void setPos(const std::vector<double>& pos);

  /// (w, x, y, z).
  std::vector<double> rotationQuaternion() const;
  /// Radians about x, y and z.
  std::vector<double> rotationEuler() const;
  /// The quaternion becomes the unit quaternion of the angles (w ≥ 0) and the
  /// angles the canonical ones of that quaternion, which may differ from the
  /// given ones by an equivalent rotation.
  /// requires: 3 elements ("rotation expected to be 3D euler angle").
  void setRotationEuler(const std::vector<double>& euler);
  /// Stores the quaternion as given (not normalised; the producers give unit
  /// quaternions) and the Euler angles of it.
  /// requires: 4 elements ("rotation expected to be quaternion for 3D space
  /// (i.e. 4 dimensions)").
  void setRotationQuaternion(const std::vector<double>& quaternion);

  double headConfidence() const { return m_headConfidence; }
  /// requires: 0 ≤ confidence ≤ 1, NaN refused ("head_confidencec outside the
  /// range 0..1").
  void setHeadConfidence(double confidence);

  /// requires: RIGHT_EYE or LEFT_EYE ("eye_id is neither LEFT_EYE nor
  /// RIGHT_EYE").
  std::vector<double> eyeballPos(int eye_id) const;
  /// requires, in this order: RIGHT_EYE or LEFT_EYE ("eye_id neither LEFT_EYE
  /// nor RIGHT_EYE"), 3 elements ("eyeball_pos expected to be 3D point").
  void setEyeballPos(int eye_id, const std::vector<double>& eyeball_pos);

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  void deriveEuler();

  std::uint8_t m_trackState = 0;
  std::array<double, 3> m_pos{};
  std::array<double, 4> m_rotationQuaternion{1, 0, 0, 0};
  std::array<double, 3> m_rotationEuler{};
  double m_headConfidence = 0;
  std::uint8_t m_modelQuality = 0;
  std::array<std::array<double, 3>, 2> m_eyeballPos{};
};

} // namespace ov::eod
