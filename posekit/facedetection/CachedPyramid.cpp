/*
 * Keeps pyramids and their rotated source images for reuse between search steps. Entries are added
 * on demand, freshSourceImage hands out the image to fill, and clearing ends a step without giving
 * up the entries.
 */
#include "posekit/facedetection/CachedPyramid.h"

namespace ov_ks_fsv2::facedetector {

namespace {

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> newSourceImage()
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>();
  image->setKeepsOwnMemory(true);
  return image;
}

} // namespace

CachedPyramid::CachedPyramid() : source_image(newSourceImage())
{
  pyramid.setGenerateMethod(ov::image::ImagePyramid::GENERATE_GAUSS5X5);
  pyramid.setInterpolationMode(ov::image::ops::InterpolationMode::linear());
}

ov::image::Image<ov::image::GRAY_8U>&
CachedPyramid::freshSourceImage(const ov::vector::iVector2& size)
{
  // A count above 1 means someone else still holds the image, and resizing it would change it
  // under them; they keep the old one and the entry gets a new one.
  if (source_image.use_count() != 1)
    source_image = newSourceImage();
  source_image->resize(size);
  return *source_image;
}

void reservePyramids(std::uint32_t n, CachedPyramids& pyramids)
{
  // Never shrinks: n = 3 adds two entries to a list of one and none to a list of five. Growth
  // moves just the pointers, so the entries keep their addresses.
  while (pyramids.size() < n)
    pyramids.push_back(std::make_shared<CachedPyramid>());
}

void clearPyramids(CachedPyramids& pyramids)
{
  for (const std::shared_ptr<CachedPyramid>& entry : pyramids) {
    entry->pyramid.releaseSourceImage();
    entry->has_source_image = false;
  }
}

} // namespace ov_ks_fsv2::facedetector
