#pragma once
// VideoSourcePack::VideoSource: the stream end of a camera. It delivers
// camera frames one at a time, has a video format, a frame buffer of a chosen
// capacity, frame numbering and a tree of controls
// (VideoSourceControlInterface). Sources come from the VideoSourceFactory.
//
// Threading: each kind locks itself; accessVideoFrame runs on the thread that
// reads the camera, the rest on any.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/String.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::image {
class ImageBase;
}
namespace Property {
class ParamEnum;
class ParamInt;
} // namespace Property
namespace CameraPack {
class VideoFrame;
}

namespace VideoSourcePack {

/// Maps the image read from a stream to the image stored in its frame; an empty function
/// means no conversion.
using ImageConversion = std::function<std::shared_ptr<ov::image::ImageBase>(
    const std::shared_ptr<ov::image::ImageBase>&)>;

/// The controls of a source: a parameter tree with its rate, image format and resolution.
class VideoSourceControlInterface : public Property::ParameterParent
{
public:
  /// Puts every control to its default.
  virtual void setDefaults() = 0;
  /// Entries carry a rate in Hz.
  virtual Property::ParamEnum& frameRateParameter() = 0;
  /// Entries carry an image code.
  virtual Property::ParamEnum& imageFormatParameter() = 0;
  virtual const Property::ParamEnum& imageFormatParameter() const = 0;
  /// Bits per pixel of the code selected in imageFormatParameter, over 8.
  virtual int bytesPerPixel() const = 0;
  virtual Property::ParamInt& xResolutionParameter() = 0;
  virtual const Property::ParamInt& xResolutionParameter() const = 0;
  virtual Property::ParamInt& yResolutionParameter() = 0;
  virtual const Property::ParamInt& yResolutionParameter() const = 0;
};

/// The readable name of the type a traits record holds (for "Unexpected traits class
/// passed: ").
std::string heldTypeName(const std::any& traits);

class VideoSource
{
public:
  VideoSource() = default;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;
  virtual ~VideoSource() = default;

  virtual void start() = 0;
  /// True between start and stop.
  virtual bool running() const = 0;
  /// Ends delivery; a caller blocked in accessVideoFrame returns.
  virtual void stop() = 0;
  /// The next frame, its image passed through conversion first; empty when there is none.
  virtual std::shared_ptr<CameraPack::VideoFrame>
  accessVideoFrame(const ImageConversion& conversion) = 0;
  /// The kind's name, the factory's key ("FileVideoSource").
  virtual std::string typeName() const = 0;
  /// (Re)opens the source from its kind's traits record.
  /// - throws: "Unexpected traits class passed: " for a record of another type.
  virtual void initialize(const std::any& traits) = 0;
  /// The index the factory made this source with.
  virtual int instanceIndex() const = 0;
  /// What the source reads (for a file source, its file).
  virtual ov::string::String sourceName() const = 0;
  virtual std::vector<CameraPack::VideoFormat> supportedFormats() const = 0;
  virtual CameraPack::VideoFormat currentVideoFormat() const = 0;
  /// True when the format is (now) in force.
  virtual bool setVideoFormat(const CameraPack::VideoFormat& format) = 0;
  /// How many frames the source may lend at once.
  virtual void changeBufferCapacity(int new_capacity) = 0;
  virtual int bufferCapacity() const = 0;
  /// setDefaults of the control interface and of every extra one.
  virtual void applyControlDefaults();
  virtual VideoSourceControlInterface& controlInterface() = 0;
  virtual const VideoSourceControlInterface& controlInterface() const = 0;
  /// Further controls; none for every source here.
  virtual VideoSourceControlInterface* extraControlInterface() { return nullptr; }
  virtual const VideoSourceControlInterface* extraControlInterface() const { return nullptr; }
  /// The next frame is number 0.
  virtual void resetFrameNumber() = 0;
  /// The number the next delivered frame receives.
  virtual int nextFrameNumber() = 0;
};

} // namespace VideoSourcePack
