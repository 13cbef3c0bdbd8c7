/*
 * Runs one recompression per compress call: a local QuickTimeMovieCompressor does the work, and
 * its status reports pass through a slot in CompressorImpl, which turns them into fractions for
 * the public progress signal. QuickTime errors leave as SaveException.
 */
#include "posekit/imagetransform/MovieCompressor.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/movie/MovieInfo.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/imagetransform/detail/QuickTimeMovieCompressor.h"

namespace ov::image::io::movie {

struct Compressor::CompressorImpl
{
  int quality = QUALITY_NORMAL;
  ProgressSignal progress;

  void onStatus(QuickTimeMovieCompressor::Status status) { progress.send(progressOf(status)); }

  // Holds this, so the object must stay at one address, which the owning unique_ptr ensures.
  // Declared after progress, it is destroyed before the signal it sends into.
  ov::pattern::signalslot::Slot<void(QuickTimeMovieCompressor::Status)> status_slot{
      this, &CompressorImpl::onStatus};
};

Compressor::Compressor() : _impl(std::make_unique<CompressorImpl>()) {}

Compressor::~Compressor() = default;

Compressor::ProgressSignal& Compressor::progress() noexcept
{
  return _impl->progress;
}

int Compressor::compressionQuality(int quality)
{
  OV_PRECONDITION_TEXT(quality >= 0 && quality < Compressor::QUALITY_LAST,
                       "quality >= 0 && quality < Compressor::QUALITY_LAST");
  // Indexed by the Quality value, so the order must follow the enum and not the size of the
  // numbers: QUALITY_NORMAL is 4 and gives 512.
  static constexpr int kCodecQuality[QUALITY_LAST] = {1024, 1023, 0, 256, 512, 768};
  return kCodecQuality[quality];
}

void Compressor::compress(const ov::string::String& source, const ov::string::String& destination)
{
  // Returns before the slot is connected, so such a source also sends no progress.
  if (Info(source).codec())
    return; // no raw track: compressed already
  QuickTimeMovieCompressor movie_compressor;
  movie_compressor.statusSignal().connect(_impl->status_slot,
                                          ov::pattern::signalslot::policy::DirectConnection());
  movie_compressor.setCodecQuality(compressionQuality(_impl->quality));
  try {
    movie_compressor.open(source, destination);
    movie_compressor.compressAll();
    movie_compressor.saveMovie();
  } catch (const QuickTimeError& e) {
    ov::exception::SaveException wrapped(e.message(), OV_SOURCE_LOCATION());
    wrapped.setCause(e);
    throw wrapped;
  }
  // Any other failure passes as it is; the movie compressor's destructor deletes the
  // unfinished destination on the way out.
}

} // namespace ov::image::io::movie
