#pragma once
// The times of one frame (object id 10), directly in its root record: when it
// was taken on the experiment clock and on the wall clock, how late its
// results are, and an annotation id. The video pipe fills the clocks; the
// head pose predictor and the UDP output fill the delay.
//
// Own fields, 22 bytes: experiment time (double, seconds), wall-clock seconds
// (signed 32-bit, the low 32 bits), milliseconds within that second
// (unsigned 16-bit), delay (float, seconds), annotation id (signed 32-bit, −1
// for none). Text columns "EXPERIMENT_TIME", "GMT_S", "GMT_MS", "DELAY",
// "ANNOTATION_ID".
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class TimingOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 10;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  double experimentTime() const { return m_experimentTime; }
  void setExperimentTime(double seconds) { m_experimentTime = seconds; }
  std::int32_t gmtSeconds() const { return m_gmtSeconds; }
  void setGmtSeconds(std::int32_t seconds) { m_gmtSeconds = seconds; }
  std::uint16_t gmtMilliseconds() const { return m_gmtMilliseconds; }
  void setGmtMilliseconds(std::uint16_t milliseconds) { m_gmtMilliseconds = milliseconds; }
  float delay() const { return m_delay; }
  void setDelay(float seconds) { m_delay = seconds; }
  std::int32_t annotationId() const { return m_annotationId; }
  void setAnnotationId(std::int32_t id) { m_annotationId = id; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  double m_experimentTime = 0;
  std::int32_t m_gmtSeconds = 0;
  std::uint16_t m_gmtMilliseconds = 0;
  float m_delay = 0;
  std::int32_t m_annotationId = -1;
};

} // namespace ov::eod
