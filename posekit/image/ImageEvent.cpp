/*
 * Keeps the installed hook in one atomic pointer and turns each raised event into a stack record
 * passed to it.
 */
#include "posekit/image/ImageEvent.h"

#include "posekit/image/ImageBase.h"

namespace ov::image::detail {

constinit std::atomic<ImageEventHook> g_imageEventHook{nullptr};

ImageEventHook setImageEventHook(ImageEventHook hook) noexcept
{
  // The release half pairs with the acquire load in imageEventHook: a thread that sees the new
  // hook also sees what was written before its installation.
  return g_imageEventHook.exchange(hook, std::memory_order_acq_rel);
}

void raiseImageEvent(std::int32_t event, const ImageBase& image, std::intptr_t extra1,
                     std::intptr_t extra2, std::intptr_t extra3, std::intptr_t extra4,
                     std::intptr_t extra5, std::intptr_t extra6)
{
  // Tests and calls one local copy, so a concurrent removal cannot make the pointer null in
  // between.
  if (const ImageEventHook hook = imageEventHook()) {
    const ImageEvent record{event,        &image,       image.imageCode(),
                            image.cols(), image.rows(), image.memoryOwner().get(),
                            extra1,       extra2,       extra3,
                            extra4,       extra5,       extra6};
    hook(&record);
  }
}

} // namespace ov::image::detail
