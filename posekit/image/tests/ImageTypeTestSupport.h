#pragma once
// Helpers of the image type's tests: an event recorder on the image event hook and
// small image makers.

#include "posekit/image/Image.h"
#include "posekit/image/ImageEvent.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace posekit::test {

// Installs the hook while it lives and records every event; optionally runs a probe inside
// the hook (the probe must not throw).
class EventRecorder
{
public:
  explicit EventRecorder(std::function<void(const ov::image::detail::ImageEvent&)> probe = {})
      : _probe(std::move(probe))
  {
    s_active = this;
    _previous = ov::image::detail::setImageEventHook(&EventRecorder::hook);
  }
  ~EventRecorder()
  {
    ov::image::detail::setImageEventHook(_previous);
    s_active = nullptr;
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  const std::vector<ov::image::detail::ImageEvent>& events() const { return _events; }
  std::vector<int> kinds() const
  {
    std::vector<int> k;
    for (const auto& e : _events)
      k.push_back(e.event);
    return k;
  }
  void clear() { _events.clear(); }

private:
  static void hook(const ov::image::detail::ImageEvent* e)
  {
    if (s_active == nullptr)
      return;
    s_active->_events.push_back(*e);
    if (s_active->_probe)
      s_active->_probe(*e);
  }

  static inline EventRecorder* s_active = nullptr;
  std::function<void(const ov::image::detail::ImageEvent&)> _probe;
  ov::image::detail::ImageEventHook _previous = nullptr;
  std::vector<ov::image::detail::ImageEvent> _events;
};

// An image of any code value without planes, to reach what the typed classes never are.
class PlanelessImage : public ov::image::ImageBase
{
public:
  explicit PlanelessImage(ov::image::ImageCode code)
      : ImageBase(code, 0, 0, 8, std::span<const ov::image::detail::ImagePlaneProperties>())
  {
  }
  std::shared_ptr<ImageBase> clone() const override { return nullptr; }
};

// An image of a code outside the sixteen, with one 8-bit plane.
class UnknownCodeImage : public ov::image::ImageBase
{
public:
  static constexpr ov::image::detail::ImagePlaneProperties kPlane{8, 1, 1, 1};
  explicit UnknownCodeImage(const ov::vector::iVector2& size)
      : ImageBase(static_cast<ov::image::ImageCode>(13), size[0], size[1], 8, {&kPlane, 1})
  {
  }
  std::shared_ptr<ImageBase> clone() const override { return nullptr; }
};

// Writes byte pattern (x * 7 + y * 13 + plane * 50 + k) mod 256 into every byte of every
// plane row, padding included, so copies can be told apart from untouched bytes.
inline void fillPattern(ov::image::ImageBase& image, int salt = 0)
{
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    ov::image::ImagePlane& plane = image.plane(p);
    for (int y = 0; y < plane.rows(); ++y)
      for (int b = 0; b < plane.stepBytes(); ++b)
        plane.rowPointer(y)[b] = static_cast<unsigned char>(b * 7 + y * 13 + p * 50 + salt);
  }
}

} // namespace posekit::test
