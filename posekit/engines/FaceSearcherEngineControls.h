#pragma once
// ov::engine::FaceSearcherEngineControls: the face search engine's settings
// tree, the engine settings and the search's distance range.

#include "posekit/engines/EngineControls.h"

namespace ov::engine {

class FaceSearcherEngineControls : public EngineControls
{
public:
  ~FaceSearcherEngineControls() override;

  virtual Property::ParamFloat& trackingRangeMin() = 0;
  virtual Property::ParamFloat& trackingRangeMax() = 0;
};

} // namespace ov::engine
