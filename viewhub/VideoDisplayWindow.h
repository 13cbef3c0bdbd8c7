#pragma once
// The tracking window of the server: the tracking library's video display of
// the engine, in a top-level window the server titles and places.

#include "viewhub/TrackingWindow.h"

namespace viewhub {

/// Through the C interface's video display functions. Bound to the thread
/// of the tracking library's Qt application (the display functions refuse
/// any other).
class VideoDisplayWindow final : public TrackingWindow
{
public:
  VideoDisplayWindow() = default;
  ~VideoDisplayWindow() override;
  VideoDisplayWindow(const VideoDisplayWindow&) = delete;
  VideoDisplayWindow& operator=(const VideoDisplayWindow&) = delete;

  int create(ovEngineHandle engine, bool visible) override;
  bool exists() const override { return _display != nullptr; }
  void show(bool visible) override;
  void destroy() override;

  /// The display, null without one.
  ovVideoDisplayHandle display() const noexcept { return _display; }

private:
  ovVideoDisplayHandle _display = nullptr;
};

} // namespace viewhub
