#pragma once
// Random minimal samples for RANSAC estimators: distinct indices into a data
// set, in the order in which they were first drawn.
//
// The sampler uses a caller's engine through a pointer and never seeds or
// copies it: every sample continues the engine's sequence, shared with its
// other users. Calls on one engine must not overlap.

#include <boost/random/linear_congruential.hpp>

#include <vector>

namespace numericsLib {

class RansacSampler
{
public:
  virtual ~RansacSampler() = default;
  /// Fills `sample` (its size is the sample size k) with k distinct indices
  /// in [0, data_size). requires: data_size > 0, k <= data_size.
  virtual void generateSample(int data_size, std::vector<int>& sample) = 0;
};

class BoostRandomRansacSampler : public RansacSampler
{
public:
  /// `engine` is owned and seeded by the caller and must outlive the sampler.
  explicit BoostRandomRansacSampler(boost::rand48* engine) : _engine(engine) {}

  void generateSample(int data_size, std::vector<int>& sample) override;
  void generateSample(unsigned data_size, std::vector<unsigned>& sample);

private:
  boost::rand48* _engine;
};

} // namespace numericsLib
