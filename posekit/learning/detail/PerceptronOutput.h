#pragma once
// Private to posekit/learning: the perceptron's decision, shared by the weak
// classifier and the flattened strong classifier so that both give the same
// output for every response.

#include <cstdint>

namespace ov::learning::detail {

/// The positive label when parity × response > parity × threshold, the products in double
/// precision; otherwise (a response equal to the threshold, a NaN) the negative label.
inline float perceptronOutput(float response, float threshold, std::int32_t parity,
                              float positive_label, float negative_label)
{
  const double p = parity;
  return p * response > p * threshold ? positive_label : negative_label;
}

} // namespace ov::learning::detail
