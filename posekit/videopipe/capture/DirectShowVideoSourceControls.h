#pragma once
// VideoSourcePack::DirectShowVideoSourceControls: the current format of a
// capture source as a read-only tree - "X Resolution", "Y Resolution",
// "Frame Rate" (an entry per whole rate of the formats, "30Hz") and "Format"
// (an entry per image code, named by it) - kept equal to the source's format.
//
// Threading: no lock of its own; it locks the source's object lock.

#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/videopipe/VideoSource.h"

namespace VideoSourcePack {

class DirectShowVideoSource;

class DirectShowVideoSourceControls : public VideoSourceControlInterface
{
public:
  explicit DirectShowVideoSourceControls(DirectShowVideoSource& source);
  ~DirectShowVideoSourceControls() override;

  /// Shows the source's current format.
  void updateFromSource();

  void setDefaults() override {}
  Property::ParamEnum& frameRateParameter() override { return _frameRate; }
  Property::ParamEnum& imageFormatParameter() override { return _format; }
  const Property::ParamEnum& imageFormatParameter() const override { return _format; }
  /// bitsPerPixel of the current code over 8 (I420: 1, BIT: 0).
  /// - throws FatalProgramError "Unimplemented" for a code without a pixel size.
  int bytesPerPixel() const override;
  Property::ParamInt& xResolutionParameter() override { return _xResolution; }
  const Property::ParamInt& xResolutionParameter() const override { return _xResolution; }
  Property::ParamInt& yResolutionParameter() override { return _yResolution; }
  const Property::ParamInt& yResolutionParameter() const override { return _yResolution; }
  /// (0, 0, X Resolution, Y Resolution).
  ov::geom::iRect2D imageRect() const;

  ov::thread::Mutex& mutex() override;
  void lock() override;
  void unlock() override;
  void notifyParameterChanged(Property::ParameterBase*) override {}

private:
  void setWritable(bool writable);
  void addRateEntry(double rate);
  void addFormatEntry(int code);

  DirectShowVideoSource& _source;
  Property::ParamInt _xResolution;
  Property::ParamInt _yResolution;
  Property::ParamEnum _frameRate;
  Property::ParamEnum _format;
  ov::geom::iRect2D _imageRect;
};

} // namespace VideoSourcePack
