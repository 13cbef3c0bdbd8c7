/*
 * Gives gaze intersection records a common assignment and default answers for the gaze object
 * intersection.
 */
#include "posekit/outputdata/GazeIntersectionOutputDataBase.h"

#include <stdexcept>

namespace ov::eod {

GazeIntersectionOutputDataBase&
GazeIntersectionOutputDataBase::operator=(const GazeIntersectionOutputDataBase& other)
{
  // Self-assignment skips both copy steps.
  if (this != &other) {
    EngineOutputBase::operator=(other);
    copyFrom(other);
  }
  return *this;
}

std::vector<float> GazeIntersectionOutputDataBase::gazeObjectIntersection() const
{
  // Three zeros and not an empty vector, so indexes 0 to 2 are valid.
  return {0, 0, 0};
}

void GazeIntersectionOutputDataBase::setGazeObjectIntersection(const std::vector<float>&)
{
  throw std::invalid_argument(
      "setGazeObjectIntersection is not valid on this version of GazeIntersectionOutputDataBase");
}

} // namespace ov::eod
