/*
 * Holds the part that pose minimisers share: passing settings to the residual function and running
 * Levenberg-Marquardt on it. A derived class must set _residual_function before settings are
 * applied or minimize is called. Settings persist between runs, and minimize changes the caller's
 * parameters only on success.
 */
#include "posekit/headtracker/PoseMinimizerInterface.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/numerics/LevenbergMarquardt.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack {

template <typename T> PoseMinimizerInterface<T>::PoseMinimizerInterface() = default;
template <typename T> PoseMinimizerInterface<T>::~PoseMinimizerInterface() = default;

// The minimiser type is stored unchecked; an unsupported one shows only when minimize runs.
template <typename T>
void PoseMinimizerInterface<T>::setMinimizerSettings(const MinimizerSettings& settings)
{
  DEBUG_PRECONDITION(_residual_function);
  _settings = settings;
  _residual_function->setCostFunctionType(_settings.costFunctionType);
  _residual_function->setCostFunctionThreshold(static_cast<T>(_settings.costFunctionThreshold));
}

template <typename T>
void PoseMinimizerInterface<T>::applyRdHeadTrackerSettings(RdHeadTrackerSettings& settings,
                                                           double pixels_per_mm)
{
  // Starting from a copy keeps the tolerances and the evaluation limit, so a limit of 1000 given
  // at construction survives each refresh.
  MinimizerSettings updated = _settings;
  updated.minimizerType = settings.headPoseMinimizerAlgorithm().value();
  updated.costFunctionType = settings.headPoseMinimizerCostFunction().value();
  updated.costFunctionThreshold =
      static_cast<double>(settings.headPoseMinimizerCostFunctionThresholdMm().value()) * pixels_per_mm;
  setMinimizerSettings(updated);
}

template <typename T> bool PoseMinimizerInterface<T>::minimize(std::vector<T>& x)
{
  DEBUG_PRECONDITION(_residual_function);
  auto& function = *_residual_function;
  // A fit with fewer residuals than unknowns is underdetermined: 5 residuals for 6 pose parameters
  // return false. This test precedes the type checks, so such a call returns false even with an
  // unsupported minimizerType.
  if (function.numberOfResiduals() == 0 || function.numberOfResiduals() < function.numberOfUnknowns() ||
      x.size() != function.numberOfUnknowns())
    return false;
  if (_settings.minimizerType == 1)
    throw Debug::FatalProgramError("Fatal Error", "Trust regions not yet implemented",
                                   DEBUG_CODE_LOCATION);
  if (_settings.minimizerType != 0)
    throw Debug::FatalProgramError("Fatal Error", "Minimizer type not supported",
                                   DEBUG_CODE_LOCATION);
  typename ov::optimization::LevenbergMarquardt<T>::Settings settings(function);
  // Negative limits become 0 before the cast; -1 would otherwise turn into 4294967295 evaluations.
  settings.maxFunctionEvaluations = static_cast<std::uint32_t>(std::max(_settings.maxIterations, 0));
  settings.xtol = static_cast<T>(_settings.xtol);
  settings.epsfcn = static_cast<T>(_settings.epsfcn);
  settings.ftol = static_cast<T>(_settings.ftol);
  settings.gtol = T(0);
  settings.factor = T(100);
  ov::optimization::LevenbergMarquardt<T> lm(function, settings);
  // The solver works on a copy, so every failing exit below leaves x as the caller passed it.
  std::vector<T> solution(x);
  if (!lm.minimize(solution))
    return false;
  // A run that reports success on NaN residuals would hand a NaN pose to the
  // head output: it counts as failed.
  if (!std::isfinite(lm.endError()) ||
      !std::all_of(solution.begin(), solution.end(), [](T v) { return std::isfinite(v); }))
    return false;
  x = std::move(solution);
  return true;
}

// The caller's veto is tested first; without it the processor's SSE2 support decides.
bool useSSE(bool forbidSSE)
{
  return !forbidSSE && ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::SSE2);
}

// The template bodies live in this source file and the header declares this instantiation extern,
// so double is the one type other sources can link against. Another type needs its own line here.
template class PoseMinimizerInterface<double>;

} // namespace HeadTrackerPack
