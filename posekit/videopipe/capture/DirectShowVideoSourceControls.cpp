/*
 * Fills four parameters from the capture source: the constructor collects entries and size limits
 * from the supported formats, and updateFromSource then copies in the current format. Values flow
 * one way here, from the source to the parameters. The update and the readers share the source's
 * object lock, which lock() and unlock() also hand to callers; being recursive, it may already be
 * held by the thread when a method here takes it.
 */
#include "posekit/videopipe/capture/DirectShowVideoSourceControls.h"

#include "posekit/image/ImageCode.h"
#include "posekit/image/proto/ProtoBitsPerPixel.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"

#include <algorithm>
#include <climits>

namespace VideoSourcePack {

DirectShowVideoSourceControls::DirectShowVideoSourceControls(DirectShowVideoSource& source)
    : _source(source), _xResolution(0, 0, INT_MAX, "X Resolution"),
      _yResolution(0, 0, INT_MAX, "Y Resolution"), _frameRate(0, "Frame Rate"),
      _format(0, "Format"), _imageRect(0, 0, INT_MAX, INT_MAX)
{
  int width = 0;
  int height = 0;
  // Width and height are maximised separately, so 1280x720 and 1024x768 give limits of 1280 and
  // 768, a pair neither format has. Without formats both limits stay 0.
  for (const CameraPack::VideoFormat& format : _source.supportedFormats()) {
    addRateEntry(format.frameRate());
    addFormatEntry(format.imageCode());
    width = std::max(width, format.width());
    height = std::max(height, format.height());
  }
  _xResolution.setRange(0, width, false);
  _yResolution.setRange(0, height, false);
  updateFromSource();
  setWritable(false);
  addParameter(&_xResolution, false);
  addParameter(&_yResolution, false);
  addParameter(&_frameRate, false);
  addParameter(&_format, false);
}

DirectShowVideoSourceControls::~DirectShowVideoSourceControls() = default;

void DirectShowVideoSourceControls::setWritable(bool writable)
{
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_xResolution, &_yResolution, &_frameRate, &_format})
    parameter->setReadOnly(!writable);
}

void DirectShowVideoSourceControls::addRateEntry(double rate)
{
  // The cast drops the fraction: 29.97 and 29.5 both become 29 and share the entry "29Hz".
  const auto value = static_cast<std::int32_t>(rate);
  if (!_frameRate.hasValue(value))
    _frameRate.addEntry({std::to_string(value) + "Hz", value});
}

void DirectShowVideoSourceControls::addFormatEntry(int code)
{
  if (!_format.hasValue(code))
    _format.addEntry(
        {ov::image::imageCodeName(static_cast<ov::image::ImageCode>(code)).toStdString(), code});
}

void DirectShowVideoSourceControls::updateFromSource()
{
  ov::thread::Lock lock(_source.objectLock());
  setWritable(true);
  const CameraPack::VideoFormat format = _source.currentVideoFormat();
  if (format.isValid()) {
    // The current rate may be missing from the supported list, so its entry is added before it is
    // selected. Both steps truncate alike, which keeps the value equal to its entry.
    addRateEntry(format.frameRate());
    _frameRate.set(static_cast<int>(format.frameRate()), false, false);
    addFormatEntry(format.imageCode());
    _format.set(format.imageCode(), false, false);
    _xResolution.set(format.width(), false, false);
    _yResolution.set(format.height(), false, false);
  }
  // Built from the parameters, so an invalid format leaves the last size in place.
  _imageRect = ov::geom::iRect2D(0, 0, _xResolution.value(), _yResolution.value());
  setWritable(false);
}

int DirectShowVideoSourceControls::bytesPerPixel() const
{
  ov::thread::Lock lock(_source.objectLock());
  return ov::image::proto::bitsPerPixel(_source.currentVideoFormat().imageCode()) / 8;
}

ov::geom::iRect2D DirectShowVideoSourceControls::imageRect() const
{
  ov::thread::Lock lock(_source.objectLock());
  return _imageRect;
}

ov::thread::Mutex& DirectShowVideoSourceControls::mutex()
{
  return _source.objectLock();
}

void DirectShowVideoSourceControls::lock()
{
  _source.objectLock().lock();
}

void DirectShowVideoSourceControls::unlock()
{
  _source.objectLock().unlock();
}

} // namespace VideoSourcePack
