#pragma once
// The process-wide image event hook: a function the embedding program may
// install to watch images being created, destroyed, resized, given memory and
// written by image operations (a memory tracker, a debugging viewer). Nothing
// in the library installs it; while it is null nothing is built or called.
//
// The hook runs synchronously on whatever thread raised the event, inside the
// operation; it must not throw and must not change the image. The record lives
// on the raiser's stack and is valid only during the call.
//
//   event  raised by                               extra fields in order
//   0      image constructor, before its planes    -
//   1      image destructor, image still complete  -
//   2      image resize that changed something     -
//   3      deep copy of caller memory              -
//   4      sharing of caller memory                -
//   5      resize and pyramid steps                source, interpolation (5: Gauss 5x5 step),
//                                                  source cols, rows, destination cols, rows
//   6      region copies                           source (0 for caller memory), cols, rows
//   7      conversions                             source, source code, conversion method
//   8      region fills                            cols, rows

#include <atomic>
#include <cstdint>

namespace ov::image {
class ImageBase;
}

namespace ov::image::detail {

struct ImageEvent
{
  std::int32_t event;
  /// The image concerned; for operations their destination.
  const ImageBase* image;
  std::int32_t imageCode;
  std::int32_t cols;
  std::int32_t rows;
  /// The pointer the image's memory owner holds; null when it owns its memory.
  const void* memoryOwner;
  /// Event-specific values (table above), pointers as their integer value; unused ones are 0.
  std::intptr_t extra1;
  std::intptr_t extra2;
  std::intptr_t extra3;
  std::intptr_t extra4;
  std::intptr_t extra5;
  std::intptr_t extra6;
};

using ImageEventHook = void (*)(const ImageEvent*);

/// Installs hook (null removes it) and returns the previous one. Thread-safe.
ImageEventHook setImageEventHook(ImageEventHook hook) noexcept;

extern std::atomic<ImageEventHook> g_imageEventHook;

/// The hook now installed; read once per notification.
inline ImageEventHook imageEventHook() noexcept
{
  return g_imageEventHook.load(std::memory_order_acquire);
}

/// Calls the hook, when one is installed, with {event, &image, its code, cols, rows and
/// memory owner's pointer} and the extras; builds nothing otherwise.
void raiseImageEvent(std::int32_t event, const ImageBase& image, std::intptr_t extra1 = 0,
                     std::intptr_t extra2 = 0, std::intptr_t extra3 = 0, std::intptr_t extra4 = 0,
                     std::intptr_t extra5 = 0, std::intptr_t extra6 = 0);

} // namespace ov::image::detail
