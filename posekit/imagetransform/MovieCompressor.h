#pragma once
// The public face of movie recompression: a raw movie, as the movie writer
// leaves it, recompressed into a new H.264 ("avc1") movie. Video tracks are
// re-encoded at the compressor's quality level, other tracks copied as they
// are, and the transform chain of every frame carried over to the encoded
// frame shown at the same time. Progress (the fraction of the source's
// frames done, 0 to 1) is sent on the caller's thread while it works.
//
//   ov::image::io::movie::Compressor compressor;
//   compressor.progress().connect(slot, DirectConnection());
//   compressor.compress("take.mov", "take-h264.mov");
//
// A compression that fails, or is stopped by a progress slot that throws,
// leaves no destination file behind; the source is never written to. The
// movie framework must have been started (ov::image::io::movie::initialize).
// Bound to one thread.

#include "posekit/foundation/Signal.h"
#include "posekit/foundation/String.h"

#include <memory>

namespace ov::image::io::movie {

class Compressor
{
public:
  enum Quality
  {
    QUALITY_LOSSLESS = 0,
    QUALITY_MAX = 1,
    QUALITY_MIN = 2,
    QUALITY_LOW = 3,
    QUALITY_NORMAL = 4,
    QUALITY_HIGH = 5,
    QUALITY_LAST = 6,
  };
  using ProgressSignal = ov::pattern::signalslot::Signal<void(double)>;

  /// Quality level QUALITY_NORMAL.
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  /// Sent with the fraction of the source's frames done, 1.0 at the end (and for a movie
  /// without frames).
  ProgressSignal& progress() noexcept;

  /// Recompresses the movie source into the file destination (replaced when it exists). A
  /// source none of whose video tracks is raw ('raw ') is left alone: nothing is written.
  /// - requires: "quality >= 0 && quality < Compressor::QUALITY_LAST";
  /// - throws SaveException (1103) with the movie layer's failure as message and cause;
  ///   other failures pass unchanged: IOException "Compressor did not honour display
  ///   times.", the chain container's LoadException, a throwing progress slot's.
  ///   No destination remains after any of them.
  void compress(const ov::string::String& source, const ov::string::String& destination);

  /// The codec quality of a quality level: 1024, 1023, 0, 256, 512, 768 for levels 0 ... 5.
  /// - requires: "quality >= 0 && quality < Compressor::QUALITY_LAST".
  static int compressionQuality(int quality);

  struct CompressorImpl;

private:
  std::unique_ptr<CompressorImpl> _impl;
};

} // namespace ov::image::io::movie
