/*
 * Wraps a QuickTimeMovieWriter that exists only between open and close; a null pointer means
 * closed. Tracks and frames are forwarded to it, each frame with the same fixed duration. Failures
 * to create or save the movie leave as SaveException, while those of newTrack and writeFrame pass
 * unchanged.
 */
#include "posekit/imagetransform/MovieWriter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/imagetransform/detail/QuickTimeMovieWriter.h"

#include <QString>

namespace ov::image::io::movie {

namespace {

[[noreturn]] void throwAsSaveFailure(const ov::exception::InternalException& e,
                                     const ov::exception::SourceLocation& location)
{
  ov::exception::SaveException wrapped(e.message(), location);
  wrapped.setCause(e);
  throw wrapped;
}

} // namespace

struct Writer::Impl
{
  std::shared_ptr<QuickTimeMovieWriter> movie_writer;
  // A thirtieth of a second is 333333 whole ticks, so 30 frames last 9999990 ticks, 10 short of a
  // second.
  std::int64_t frame_duration = secondsToHundredNanoseconds(1.0 / 30.0);
};

Writer::Writer() : _impl(std::make_unique<Impl>()) {}

Writer::~Writer()
{
  try {
    close();
  } catch (const ov::exception::SaveException& e) {
    OV_LOG(2, e.message());
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void Writer::open(const ov::string::String& file_name)
{
  // Saves the previous movie first. If that throws, the new file is not created and the writer is
  // left closed.
  close();
  ov::string::String name = file_name;
  // The comparison is case-sensitive: "take" becomes "take.mov", and "take.MOV" becomes
  // "take.MOV.mov".
  if (!name.qString().endsWith(QStringLiteral(".mov"), Qt::CaseSensitive))
    name += ".mov";
  try {
    _impl->movie_writer = std::make_shared<QuickTimeMovieWriter>(name);
  } catch (const ov::exception::InternalException& e) {
    throwAsSaveFailure(e, OV_SOURCE_LOCATION());
  }
}

int Writer::newTrack(const TrackSettings& settings)
{
  OV_PRECONDITION(_impl->movie_writer);
  return _impl->movie_writer->newTrack(settings);
}

void Writer::writeFrame(int track_index, const ImageBase& image)
{
  OV_PRECONDITION(_impl->movie_writer);
  _impl->movie_writer->writeFrame(static_cast<unsigned int>(track_index), image,
                                  _impl->frame_duration);
}

void Writer::close()
{
  if (!_impl->movie_writer)
    return;
  // Taken out of the member before saving, so the writer already counts as closed if the save
  // throws, and a second close does nothing.
  const std::shared_ptr<QuickTimeMovieWriter> movie_writer = std::move(_impl->movie_writer);
  _impl->movie_writer.reset();
  try {
    movie_writer->close();
  } catch (const ov::exception::SaveException&) {
    // Already the promised type, so it passes without a second wrapping. This handler must stay
    // ahead of the more general one, since handlers are tried in order.
    throw;
  } catch (const ov::exception::InternalException& e) {
    throwAsSaveFailure(e, OV_SOURCE_LOCATION());
  }
}

bool Writer::isOpen() const noexcept
{
  return _impl->movie_writer != nullptr;
}

std::int64_t Writer::frameDuration() const noexcept
{
  return _impl->frame_duration;
}

} // namespace ov::image::io::movie
