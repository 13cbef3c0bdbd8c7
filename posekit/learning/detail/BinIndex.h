#pragma once
// Private to posekit/learning: the bin a response falls into, shared by the
// response-bin weak classifier and the flattened strong classifier so that
// both give the same bin for every response.

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/special_functions/trunc.hpp>

#include <cstddef>

namespace ov::learning::detail {

/// The bin position t = (response - offset) × scale, computed in double precision and rounded
/// to single, truncated toward zero; 0 for a negative position, at most label_count - 1.
/// - requires: label_count > 0;
/// - throws boost::math::rounding_error ("Value %1% can not be represented in the target
///   integer type.") when t is not finite or its truncation lies outside the int range.
inline std::size_t binIndex(float response, float offset, float scale, std::size_t label_count)
{
  const float t = static_cast<float>((static_cast<double>(response) - offset) * scale);
  // Boost compares with INT_MAX converted to float, which is 2^31 itself, so a position of
  // exactly 2^31 would pass its check into an undefined conversion: refuse it as Boost
  // refuses every larger one.
  if (t >= 2147483648.0f)
    boost::math::policies::raise_rounding_error("boost::math::itrunc<%1%>(%1%)", nullptr, t, 0,
                                                boost::math::policies::policy<>());
  const int k = boost::math::itrunc(t);
  if (k < 0)
    return 0;
  const auto index = static_cast<std::size_t>(k);
  return index < label_count ? index : label_count - 1;
}

} // namespace ov::learning::detail
