#pragma once
// The first-generation gaze intersection records (GazeIntersectionOutputDataV1,
// object id 18, and V2, object id 29): the intersection values of
// IntersectionOutputBase and, from version 2 on, the point where the gaze
// ray meets the object.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/IntersectionOutputBase.h"

#include <vector>

namespace ov::eod {

class GazeIntersectionOutputDataBase : public IntersectionOutputBase
{
public:
  GazeIntersectionOutputDataBase() = default;
  GazeIntersectionOutputDataBase(const GazeIntersectionOutputDataBase&) = default;
  /// Any version from any other: the EngineOutputBase part, then copyFrom.
  GazeIntersectionOutputDataBase& operator=(const GazeIntersectionOutputDataBase& other);

  /// Where the gaze ray meets the object (x, y, z); (0, 0, 0) before version 2.
  virtual std::vector<float> gazeObjectIntersection() const;
  /// Before version 2 always std::invalid_argument "setGazeObjectIntersection
  /// is not valid on this version of GazeIntersectionOutputDataBase".
  virtual void setGazeObjectIntersection(const std::vector<float>& point);
  /// Takes other's values through this record's setters: pixel, world and
  /// screen points, object index, name and flag, then (version 2) the gaze
  /// object intersection.
  virtual void copyFrom(const GazeIntersectionOutputDataBase& other) = 0;
};

} // namespace ov::eod
