#pragma once
// Test support: an OpenGL context current on the calling thread with a
// framebuffer object to draw into and read back, on the process's off-screen
// EGL display (Mesa, headless), and textures made from pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace parallaxa::testing {

class OffscreenGl
{
public:
  enum class Profile { Compatibility, Core };

  /// Makes the context current with a width × height RGBA framebuffer object
  /// bound and the viewport over it. ok() is false (with error()) when the
  /// display, the context or the framebuffer cannot be made.
  OffscreenGl(int width, int height, Profile profile = Profile::Compatibility);
  /// Deletes the framebuffer and the context; no context is current after.
  ~OffscreenGl();
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }

  /// The framebuffer's RGBA pixels, row 0 at the top.
  std::vector<std::uint8_t> read() const;

  /// An RGBA texture of the pixels (row 0 first, at texture coordinate v = 0),
  /// clamped at its edges, with nearest or linear filtering.
  static unsigned texture(int width, int height, const std::vector<std::uint8_t>& rgba,
                          bool linear);

private:
  int width_ = 0;
  int height_ = 0;
  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
  unsigned framebuffer_ = 0;
  unsigned colour_ = 0;
  unsigned depth_ = 0;
  std::string error_;
};

} // namespace parallaxa::testing
