#pragma once
// The gaze of both eyes of one face (object id 13), in an EyeOutputData:
// per eye a quality, the eyeball centre and the gaze rotation, and the
// calibration and saccade flags.
//
// Own fields, 44 bytes: right quality (u8), right eyeball centre x, y, z,
// right gaze rotation about x, about y (floats, radians); the same for the
// left eye; calibration flag, saccade flag (u8). All 0 by default.
//
// The text form ends with five vergence values computed when it is written:
// the midpoint of the closest points of the two gaze rays, its distance from
// the middle of the eyeballs and the angle between the rays. They are 0
// unless both qualities are QUALITY_VERGENCE and the rays meet in front of
// both eyes.
//
// Per-eye accessors throw std::invalid_argument (located in
// eod\gazeoutputdata) for an eye other than RIGHT_EYE or LEFT_EYE.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class GazeOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 13;
  /// The gaze quality of an eye whose gaze the vergence values use.
  static constexpr std::uint8_t QUALITY_VERGENCE = 3;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::uint8_t gazeQuality(int eye_id) const;
  void setGazeQuality(int eye_id, std::uint8_t quality);
  std::array<float, 3> eyeballCentre(int eye_id) const;
  void setEyeballCentre(int eye_id, const std::array<float, 3>& centre);
  /// About x, about y, radians.
  std::array<float, 2> gazeRotation(int eye_id) const;
  void setGazeRotation(int eye_id, const std::array<float, 2>& rotation);

  bool gazeCalibrated() const { return m_gazeCalib != 0; }
  void setGazeCalibrated(bool calibrated) { m_gazeCalib = calibrated ? 1 : 0; }
  bool saccade() const { return m_saccade != 0; }
  void setSaccade(bool saccade) { m_saccade = saccade ? 1 : 0; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  struct Eye
  {
    std::uint8_t quality = 0;
    std::array<float, 3> centre{};
    std::array<float, 2> rotation{};
  };

  Eye& eye(int eye_id);
  const Eye& eye(int eye_id) const;
  void writeVergence(std::ostream& out) const;

  std::array<Eye, 2> m_eyes{};
  std::uint8_t m_gazeCalib = 0;
  std::uint8_t m_saccade = 0;
};

} // namespace ov::eod
