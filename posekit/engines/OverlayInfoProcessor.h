#pragma once
// ov::engine::OverlayInfoProcessor: the base of the pipe processors that write a block of
// information texts into a frame's overlays: the text style (left and top aligned, font
// 0, no box), the block's position in percent of the image's width and height, the
// font's line height and the text colour (green).
//
// The line height is measured once, at construction, with Qt's font metrics when a
// QGuiApplication exists; otherwise it is kDefaultLineHeight, so that a processor made
// without a GUI application never touches the font system.
//
// Threading: processVideoData runs on the processor's pipe thread under its recursive
// mutex (its Thread::Lockable lock); the style is touched only there.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/OverlayTextStyle.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <QRgb>

namespace ov::engine {

class OverlayInfoProcessor : public VideoPipePack::VideoProcessor
{
public:
  static constexpr int kDefaultLineHeight = 13;

  /// Named "OverlayInfoProcessor"; the pipe is not owned.
  OverlayInfoProcessor(float x_percent, float y_percent, VideoPipePack::VideoPipeInterface& pipe);
  ~OverlayInfoProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// The block's top left for an image of that size, in pixels.
  void placeText(int width, int height);

  const videoLib::OverlayTextStyle& textStyle() const noexcept { return _textStyle; }
  int lineHeight() const noexcept { return _lineHeight; }
  QRgb textColour() const noexcept { return _textColour; }
  const ov::vector::fVector2& positionPercent() const noexcept { return _positionPercent; }

protected:
  Item processVideoData(const Item& item) override = 0;

  videoLib::OverlayTextStyle _textStyle;
  const int _lineHeight;
  const QRgb _textColour;
  const ov::vector::fVector2 _positionPercent;

private:
  ov::thread::Mutex _mutex;
};

} // namespace ov::engine
