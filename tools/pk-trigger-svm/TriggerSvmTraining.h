#pragma once
// Training of the head pose trigger's SVM on synthetic windows: steady tracking (the
// positive class, listed first so that positive decision values mean steady) against
// jittery tracking, a linear two-class model over the six standard deviations scaled to
// unit spread, its decision function scaled so that the median |v| of the training windows
// is 20 (the trigger's logistic then gives decisions near 0 and 1), written in the stream
// form the classifier reads.

#include <cstdint>
#include <string>

namespace triggersvm {

struct TrainingSetup
{
  std::uint32_t seed = 20261216;
  int windowsPerClass = 400;
};

/// Trains on windows made from the seed and writes the classifier's stream form to
/// output_path. Returns false with a reason on stderr when a step fails.
bool trainAndWrite(const TrainingSetup& setup, const std::string& configuration_path,
                   const std::string& output_path);

} // namespace triggersvm
