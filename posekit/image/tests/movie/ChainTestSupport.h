#pragma once
// Transform chains the movie tests store and compare: distinct chains made
// from a number, compared by their binary form.

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"

#include <cstdint>
#include <vector>

namespace posekit::test {

/// A chain with a homography and a name of its own for each number.
inline ov::image::coords::ImageTransformChain numberedChain(int number)
{
  ov::image::coords::ImageTransformChain chain;
  chain.appendTransform(ov::image::coords::HomographyTransform(
                            ov::vector::dVector2(1.0 + number, 2.0),
                            ov::vector::dVector2(number, -number)),
                        false);
  chain.setName(ov::string::String("chain ") + ov::string::String::number(number));
  return chain;
}

inline std::vector<std::uint8_t> chainBytes(const ov::image::coords::ImageTransformChain& chain)
{
  std::vector<std::uint8_t> bytes;
  ov::image::io::movie::QuickTimeTransformChainContainer::writeTransformChain(chain, bytes);
  return bytes;
}

} // namespace posekit::test
