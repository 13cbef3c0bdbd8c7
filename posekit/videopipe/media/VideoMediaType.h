#pragma once
// The library's record of one video media type: the media type with the facts
// the library needs of it (size, frame rate and frame time, row order, whether
// it is uncompressed RGB, a short name) and the conversions to and from
// CameraPack::VideoFormat. Capture devices list their formats as these records,
// graphs build grabber and encoder types with them.
//
// A plain value; copies duplicate the format block. No locking.

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/media/MediaType.h"

#include <memory>
#include <string>
#include <vector>

namespace CameraPack {
class VideoFormat;
}
namespace ov::image {
class ImageBase;
}

namespace DirectShow {
class MediaSample;
}

namespace DirectShow::Private {

class VideoMediaType
{
public:
  /// Invalid, numbers 0, top-down, RGB, a video media type without a format, name "None".
  VideoMediaType();
  explicit VideoMediaType(const MediaType& media_type);
  explicit VideoMediaType(const CameraPack::VideoFormat& format);
  /// A VideoInfo media type of the subtype, rate and size.
  VideoMediaType(const GUID& subtype, double frame_rate, const ov::vector::iVector2& size);

  /// Reads the facts from the media type's VideoInfo (else VideoInfo2) block.
  void assign(const MediaType& media_type);
  /// The media type of a valid format whose code has a subtype; else an invalid record (the
  /// media type stays as it was).
  void assign(const CameraPack::VideoFormat& format);

  /// Has video info, a positive rate, width and height.
  bool isValid() const noexcept { return _valid; }
  double frameRate() const noexcept { return _frameRate; }
  REFERENCE_TIME frameTime() const noexcept { return _frameTime; }
  /// The frame time in seconds.
  double framePeriod() const noexcept { return static_cast<double>(_frameTime) * 1e-7; }
  ov::vector::iVector2 size() const { return ov::vector::iVector2(_width, _height); }
  int width() const noexcept { return _width; }
  int height() const noexcept { return _height; }
  bool isBottomUp() const noexcept { return _bottomUp; }
  bool isRgb() const noexcept { return _rgb; }
  bool hasVideoInfo() const noexcept { return _hasVideoInfo; }
  const MediaType& mediaType() const noexcept { return _mediaType; }
  const GUID& subtype() const noexcept { return _mediaType.subtype; }
  /// The subtype's four characters, or "None".
  const std::string& name() const noexcept { return _name; }

  /// The subtype's image code, -1 when it has none.
  int imageCode() const noexcept;
  /// The same (the name the camera graph uses).
  int compatibleImageCode() const noexcept { return imageCode(); }
  /// The format (code, rate, size, bottom-up flag); invalid without an image code.
  CameraPack::VideoFormat toVideoFormat() const;
  /// "Resolution: [640, 480] Frame-rate: 30 Media type: YUY2".
  std::string toString() const;
  /// toString, the description of a capture format.
  std::string description() const { return toString(); }

  void setSubtype(const GUID& subtype);
  void setFrameRate(double frame_rate);
  void setSize(int width, int height);
  void setBottomUp(bool bottomUp);

  /// The block's dwBitRate; 0 without one.
  std::uint32_t bitRate() const noexcept;
  /// Stores dwBitRate; false for RGB records and records without video info.
  bool setBitRate(std::uint32_t bit_rate);
  /// The uncompressed bit rate of the bitmap at the record's rate; 0 without a bitmap.
  float computedBitRate() const noexcept;

  /// Rates at least 1 Hz apart, this one faster.
  bool isFasterThan(const VideoMediaType& other) const noexcept;
  bool sameSubtypeAndSize(const VideoMediaType& other) const noexcept;
  /// sameSubtypeAndSize and rates less than 1 Hz apart.
  bool operator==(const VideoMediaType& other) const noexcept;
  bool operator!=(const VideoMediaType& other) const noexcept { return !(*this == other); }
  /// A video media type of either video format whose record is == this one.
  bool matches(const MediaType& media_type) const;

private:
  void applyValidRule() noexcept;
  void readHeader() noexcept;

  bool _valid = false;
  REFERENCE_TIME _frameTime = 0;
  double _frameRate = 0.0;
  int _width = 0;
  int _height = 0;
  bool _bottomUp = false;
  bool _rgb = true;
  bool _hasVideoInfo = false;
  MediaType _mediaType;
  std::string _name = "None";
};

/// The camera graph's name for the record.
using MediaFormat = VideoMediaType;

/// Copies the sample into the image (which has the format's code) at the format's size:
/// planes at the format's layout, bottom-up rows turned upright, the transform chain
/// cleared. Returns false: the image never shares the sample's memory.
/// - requires: "format.isValid()";
/// - throws DirectShowException "Media sample too small for its format: " (the sizes as
///   details) when a row of the layout lies outside the sample; the image is then unchanged.
bool shareImageMemoryFromMediaSample(const std::shared_ptr<MediaSample>& sample,
                                     const VideoMediaType& format, ov::image::ImageBase& image);

/// The valid formats of the records, sorted, without duplicates.
std::vector<CameraPack::VideoFormat> toVideoFormats(const std::vector<VideoMediaType>& types);

} // namespace DirectShow::Private
