#pragma once
// Where the gaze ray meets the scene (object id 29), first generation with
// the point where it meets the object, in a WorldOutputData. Own fields, 53
// bytes: those of version 1 (detail/FirstGenerationIntersection.h), then the
// gaze object intersection x, y, z (floats). Columns those of version 1, then
// "GOI_X", "GOI_Y", "GOI_Z".
//
// The point setters throw std::invalid_argument located in
// eod\gazeintersectionoutputdatav2 ("3D vector expected", "2D vector
// expected").
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/detail/FirstGenerationIntersection.h"

#include <array>
#include <cstdint>

namespace ov::eod {

class GazeIntersectionOutputDataV2
    : public detail::FirstGenerationIntersection<GazeIntersectionOutputDataBase>
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 29;

  /// Index -1, name "nothing", no screen intersection, zeros.
  GazeIntersectionOutputDataV2() = default;
  GazeIntersectionOutputDataV2(const GazeIntersectionOutputDataV2&) = default;
  GazeIntersectionOutputDataV2& operator=(const GazeIntersectionOutputDataV2&) = default;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  std::uint32_t fieldsSize() const override;

  std::vector<float> gazeObjectIntersection() const override;
  /// requires: 3 components ("3D vector expected").
  void setGazeObjectIntersection(const std::vector<float>& point) override;
  void copyFrom(const GazeIntersectionOutputDataBase& other) override;

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;
  const detail::IntersectionTexts& texts() const override;

private:
  using Base = detail::FirstGenerationIntersection<GazeIntersectionOutputDataBase>;

  std::array<float, 3> m_gazeObjectIntersection{};
};

} // namespace ov::eod
