#pragma once
// ov::engine::FaceSearcherEngineInterface: the contract of the face search
// engine (type 2): the engine contract and its settings under their face
// search type.

#include "posekit/engines/EngineInterface.h"

namespace ov::engine {

class FaceSearcherEngineControls;

class FaceSearcherEngineInterface : public EngineInterface
{
public:
  ~FaceSearcherEngineInterface() override;

  /// The same settings tree as controls().
  virtual FaceSearcherEngineControls& faceSearcherControls() = 0;
};

} // namespace ov::engine
