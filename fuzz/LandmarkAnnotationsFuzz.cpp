// Feeds arbitrary bytes to the landmark annotation and split readers (tools/pk-landmark-data).
// Any input must end in a file or an AnnotationError: never a crash, an overrun or a count
// beyond the readers' bounds. What it reads holds finite points, one per listed vertex, and
// ids in increasing order.

#include "LandmarkAnnotations.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace posekit::landmarkdata;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    parseSplit(text, "fuzz-split.txt");
  } catch (const AnnotationError&) {
  }
  AnnotationFile file;
  try {
    file = parseAnnotations(text, "fuzz.txt");
  } catch (const AnnotationError&) {
    return 0;
  }
  if (file.images.size() > static_cast<std::size_t>(kMaxAnnotatedImages) ||
      file.vertices.size() > static_cast<std::size_t>(kMeshVertexCount) ||
      (!file.crops.empty() && file.crops.size() != file.images.size()))
    std::abort();
  for (std::size_t i = 0; i < file.images.size(); ++i) {
    const AnnotatedImage& image = file.images[i];
    if (i > 0 && image.id <= file.images[i - 1].id)
      std::abort();
    if (image.points.size() != (image.labelled ? file.vertices.size() : 0))
      std::abort();
    for (const auto& p : image.points)
      if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        std::abort();
    file.region(i);
    for (const int v : file.vertices)
      file.vertex(image, v);
    file.landmark(image, 0);
  }
  return 0;
}
