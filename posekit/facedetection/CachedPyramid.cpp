#include "posekit/facedetection/CachedPyramid.h"

namespace ov_ks_fsv2::facedetector {

CachedPyramid::CachedPyramid()
    : source_image(std::make_shared<ov::image::Image<ov::image::GRAY_8U>>())
{
  pyramid.setGenerateMethod(ov::image::ImagePyramid::GENERATE_GAUSS5X5);
  pyramid.setInterpolationMode(ov::image::ops::InterpolationMode::linear());
}

void reservePyramids(std::uint32_t n, CachedPyramids& pyramids)
{
  while (pyramids.size() < n)
    pyramids.push_back(std::make_shared<CachedPyramid>());
}

void clearPyramids(CachedPyramids& pyramids)
{
  for (const std::shared_ptr<CachedPyramid>& entry : pyramids) {
    entry->pyramid.releaseSourceImage();
    entry->source_image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>();
    entry->has_source_image = false;
  }
}

} // namespace ov_ks_fsv2::facedetector
