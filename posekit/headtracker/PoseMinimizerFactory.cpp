/*
 * Translates the head tracker settings into a MinimizerSettings record and picks the pose
 * minimiser by its configured name. The caller owns the result and must handle null, which an
 * unknown name gives.
 */
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CVFPMinimizer.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"
#include "posekit/headtracker/PoseMinimizerInterface.h"

#include <algorithm>

namespace HeadTrackerPack {

std::shared_ptr<PoseMinimizerInterface<double>> createPoseMinimizer(RdHeadTrackerSettings& settings,
                                                                    double pixels_per_mm,
                                                                    bool forbidSSE)
{
  MinimizerSettings minimizer;
  minimizer.minimizerType = settings.headPoseMinimizerAlgorithm().value();
  minimizer.costFunctionType = settings.headPoseMinimizerCostFunction().value();
  // The setting is in millimetres, the residuals in image units: 2 mm at 1.5 pixels per mm becomes
  // a threshold of 3.
  minimizer.costFunctionThreshold =
      static_cast<double>(settings.headPoseMinimizerCostFunctionThresholdMm().value()) * pixels_per_mm;
  const std::string type = settings.headPoseMinimizerType().selectedName();
  if (type == kCvfpMinimizerName) {
    minimizer.maxIterations = 250;
    return std::make_shared<CVFPMinimizer>(minimizer, forbidSSE);
  }
  // Any name in the kinematic model table selects the same multi-frame class, which receives the
  // name to choose its model. It gets 1000 evaluations, against 250 above.
  if (kinematicModels().count(type) != 0) {
    minimizer.maxIterations = 1000;
    // At least one frame is needed, so a setting of 0 or below becomes 1; this also keeps the
    // unsigned cast from wrapping.
    const int frames = std::max(settings.headPoseMinimizerNumFrames().value(), 1);
    return std::make_shared<ConstDynamicsMinimizer<double, 256>>(minimizer, type,
                                                                 static_cast<unsigned>(frames), forbidSSE);
  }
  // The proxy takes none of the record built above, only the SSE choice.
  if (type == kOldHeadPoseMinimizerName)
    return std::make_shared<HeadPoseMinimizerProxy>(forbidSSE);
  return nullptr;
}

} // namespace HeadTrackerPack
