/*
 * Gives the overlay text processors their shared style, colour and line height, and turns a block
 * position in percent into pixels once an image's size is known.
 */
#include "posekit/engines/OverlayInfoProcessor.h"

#include "posekit/engines/detail/QtColours.h"
#include "posekit/videopipe/OverlayFont.h"

#include <QFontMetrics>
#include <QGuiApplication>

namespace ov::engine {

namespace {

int measuredLineHeight(int font_size)
{
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return OverlayInfoProcessor::kDefaultLineHeight;
  return QFontMetrics(videoLib::overlayFont(font_size)).height();
}

} // namespace

// `_textStyle` must stay declared before `_lineHeight`: members are initialised in declaration
// order, and the measurement reads its font size.
OverlayInfoProcessor::OverlayInfoProcessor(float x_percent, float y_percent, VideoPipePack::VideoPipeInterface& pipe)
    : VideoProcessor("OverlayInfoProcessor", pipe), _lineHeight(measuredLineHeight(_textStyle.fontSize)),
      _textColour(detail::kGreen), _positionPercent(x_percent, y_percent)
{
}

OverlayInfoProcessor::~OverlayInfoProcessor() = default;

void OverlayInfoProcessor::placeText(int width, int height)
{
  // An image 640 pixels wide at 5 percent gives 640 * 5 * 0.01 = 32.
  _textStyle.position = ov::vector::fVector2(static_cast<float>(width) * _positionPercent.x() * 0.01f,
                                             static_cast<float>(height) * _positionPercent.y() * 0.01f);
}

} // namespace ov::engine
