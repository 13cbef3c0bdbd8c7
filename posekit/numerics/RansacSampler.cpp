/*
 * Draws distinct random indices by rejection: a value already in the sample is discarded and drawn
 * again. Both public overloads check their sizes, then share one template that advances the
 * caller's engine.
 */
#include "posekit/numerics/RansacSampler.h"

#include "posekit/diagnostics/ProgramError.h"

#include <boost/random/uniform_int.hpp>

#include <algorithm>
#include <set>

namespace numericsLib {

namespace {

template <class Index> void drawDistinct(boost::rand48& engine, Index dataSize, std::vector<Index>& sample)
{
  const std::size_t k = sample.size();
  if (k == 0)
    return;
  // Both bounds are inclusive: a data size of 10 gives 0 to 9.
  boost::uniform_int<Index> uniform(0, dataSize - 1);
  if (k <= 3) {
    sample[0] = uniform(engine);
    for (std::size_t filled = 1; filled < k; ++filled) {
      Index value;
      // Only the filled prefix is searched; the slots behind it still hold the caller's old
      // values.
      do
        value = uniform(engine);
      while (std::find(sample.begin(), sample.begin() + filled, value) != sample.begin() + filled);
      sample[filled] = value;
    }
    return;
  }
  std::set<Index> drawn;
  std::size_t filled = 0;
  // Ends only if k <= dataSize, which the callers check.
  while (filled < k) {
    const Index value = uniform(engine);
    if (drawn.insert(value).second)
      sample[filled++] = value;
  }
}

} // namespace

void BoostRandomRansacSampler::generateSample(int data_size, std::vector<int>& sample)
{
  // Must come first: the cast below would turn a negative size into a huge one.
  DEBUG_PRECONDITION(data_size > 0);
  // More indices than data items could never be distinct.
  DEBUG_PRECONDITION(sample.size() <= static_cast<unsigned>(data_size));
  drawDistinct(*_engine, data_size, sample);
}

void BoostRandomRansacSampler::generateSample(unsigned data_size, std::vector<unsigned>& sample)
{
  DEBUG_PRECONDITION(data_size > 0);
  DEBUG_PRECONDITION(sample.size() <= data_size);
  drawDistinct(*_engine, data_size, sample);
}

} // namespace numericsLib
