#include "posekit/cameras/Camera.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/proto/ProtoStats.h"

namespace CameraPack {

std::shared_ptr<const ov::image::ImageBase>
minimizeReflections(std::shared_ptr<const ov::image::ImageBase> raw_latest,
                    std::shared_ptr<const ov::image::ImageBase> raw_previous)
{
  DEBUG_PRECONDITION(raw_latest);
  if (raw_latest->size() == ov::vector::iVector2(0, 0))
    Debug::Private::raiseContractFailure("Precondition failure: ",
                                         "raw_latest->size() != Size(0,0)", DEBUG_CODE_LOCATION);
  if (raw_latest->imageCode() != ov::image::GRAY_8U || !raw_previous ||
      raw_previous->imageCode() != raw_latest->imageCode() ||
      raw_previous->size() != raw_latest->size())
    return raw_latest;
  // Into a new image: the previous frame may still be shown by an earlier frame of the pipe,
  // or live in a client's memory.
  const std::shared_ptr<ov::image::ImageBase> combined =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(0, 0));
  ov::image::ops::create::copyImageBase(*raw_previous, *combined);
  ov::image::ops::stats::proto::minEvery(*raw_latest, raw_latest->rect(), *combined, combined->rect());
  return combined;
}

} // namespace CameraPack
