#pragma once
// How far each eye of one face is closed, with blinking and PERCLOS
// (object id 12), in an EyeOutputData. The eye-closure processor fills it.
//
// Own fields, 33 bytes: right and left closure, right and left closure
// confidence, calibration status (floats, 0 to 1), blinking (u8), blink
// frequency, blink duration, PERCLOS (floats). All 0 by default. Per-eye
// values are RIGHT_EYE first.
//
// Checked setters throw std::invalid_argument (located in
// eod\eyeclosureoutputdata) with the record unchanged; NaN is out of range.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class EyeClosureOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 12;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  /// requires: RIGHT_EYE or LEFT_EYE ("eye_id neither LEFT_EYE nor RIGHT_EYE").
  float eyeClosure(int eye_id) const;
  /// requires: the eye as above, then 0 ≤ closure ≤ 1 ("closure outside range
  /// 0..1").
  void setEyeClosure(int eye_id, float closure);
  /// requires: RIGHT_EYE or LEFT_EYE.
  float closureConfidence(int eye_id) const;
  /// requires: the eye, then 0 ≤ confidence ≤ 1 ("confidence outside range
  /// 0..1").
  void setClosureConfidence(int eye_id, float confidence);
  float calibStatus() const { return m_calibStatus; }
  /// requires: 0 ≤ status ≤ 1 ("calib_status outside range 0..1").
  void setCalibStatus(float calib_status);

  bool blinking() const { return m_blinking != 0; }
  void setBlinking(bool blinking) { m_blinking = blinking ? 1 : 0; }
  float blinkFrequency() const { return m_blinkFrequency; }
  void setBlinkFrequency(float frequency) { m_blinkFrequency = frequency; }
  float blinkDuration() const { return m_blinkDuration; }
  void setBlinkDuration(float duration) { m_blinkDuration = duration; }
  float perclos() const { return m_perclos; }
  void setPerclos(float perclos) { m_perclos = perclos; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::array<float, 2> m_eyeClosure{};
  std::array<float, 2> m_closureConfidence{};
  float m_calibStatus = 0;
  std::uint8_t m_blinking = 0;
  float m_blinkFrequency = 0;
  float m_blinkDuration = 0;
  float m_perclos = 0;
};

} // namespace ov::eod
