#pragma once
// Where a ray from the viewer (the head's or the gaze ray) meets the scene in
// front of the display, first generation: the one scene object it hits (an
// index, -1 for none, and a short name) and whether and where it meets the
// screen, in world coordinates, screen coordinates and pixels. The records
// are sub-records of WorldOutputData.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ov::eod {

class IntersectionOutputBase : public EngineOutputBase
{
public:
  virtual std::int32_t objectIndex() const = 0;
  virtual std::string objectName() const = 0;
  virtual bool hasScreenIntersection() const = 0;
  /// x, y, z.
  virtual std::vector<float> screenIntersectionWorld() const = 0;
  /// x, y.
  virtual std::vector<float> screenIntersectionScreen() const = 0;
  /// x, y.
  virtual std::vector<std::int32_t> screenIntersectionPixel() const = 0;
  /// requires: 3 components; the record is unchanged otherwise.
  virtual void setScreenIntersectionWorld(const std::vector<float>& point) = 0;
  /// requires: 2 components.
  virtual void setScreenIntersectionScreen(const std::vector<float>& point) = 0;
  /// requires: 2 components.
  virtual void setScreenIntersectionPixel(const std::vector<std::int32_t>& point) = 0;
  virtual void setObjectIndex(std::int32_t index) = 0;
  /// Any length; only the binary form cuts it (to 7 bytes).
  virtual void setObjectName(const std::string& name) = 0;
  virtual void setHasScreenIntersection(bool has) = 0;
};

} // namespace ov::eod
