/*
 * Wraps a shared QuickTimeMovieReader, which is null while the reader is closed. Each track call
 * first requires an open movie, then forwards with the track index made unsigned. Opening, reading
 * and rewinding turn movie layer failures into LoadException; the other queries let them pass.
 */
#include "posekit/imagetransform/MovieReader.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/NamedExceptions.h"

namespace ov::image::io::movie {

namespace {

// The location comes from the caller, so the error names the method that failed and not this
// helper. The original exception stays attached as cause.
[[noreturn]] void throwAsLoadFailure(const ov::exception::InternalException& e,
                                     const ov::exception::SourceLocation& location)
{
  ov::exception::LoadException wrapped(e.message(), location);
  wrapped.setCause(e);
  throw wrapped;
}

} // namespace

Reader::Reader() = default;

Reader::Reader(const ov::string::String& file_name)
{
  open(file_name);
}

Reader::~Reader()
{
  // A destructor is noexcept by default, so an exception escaping from the release would end the
  // program; it is logged instead.
  try {
    _reader.reset();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void Reader::open(const ov::string::String& file_name)
{
  try {
    // The new movie is fully constructed before the assignment, so a failure leaves the old one
    // open. On success both exist for a moment.
    _reader = std::make_shared<QuickTimeMovieReader>(file_name);
  } catch (const ov::exception::InternalException& e) {
    throwAsLoadFailure(e, OV_SOURCE_LOCATION());
  }
}

int Reader::numTracks() const noexcept
{
  return _reader ? static_cast<int>(_reader->size()) : 0;
}

TrackInfo Reader::trackInfo(int track) const
{
  OV_PRECONDITION(isOpen());
  // A negative index wraps to a huge unsigned value, -1 to 4294967295, and so fails the same upper
  // bound check as an index that is too large.
  return _reader->trackInfo(static_cast<unsigned int>(track));
}

std::shared_ptr<ImageBase> Reader::nextFrame(int track, std::int64_t* frame_duration)
{
  OV_PRECONDITION(isOpen());
  try {
    return _reader->nextFrame(static_cast<unsigned int>(track), frame_duration);
  } catch (const ov::exception::InternalException& e) {
    throwAsLoadFailure(e, OV_SOURCE_LOCATION());
  }
}

std::int64_t Reader::rewind(int track)
{
  OV_PRECONDITION(isOpen());
  try {
    return _reader->rewind(static_cast<unsigned int>(track));
  } catch (const ov::exception::InternalException& e) {
    throwAsLoadFailure(e, OV_SOURCE_LOCATION());
  }
}

int Reader::seekFrame(int track, int frame_index)
{
  OV_PRECONDITION(isOpen());
  return _reader->seekFrame(static_cast<unsigned int>(track), frame_index) ? 1 : 0;
}

bool Reader::eof(int track) const
{
  OV_PRECONDITION(isOpen());
  // A current time of -1 marks a track that has no further frame.
  return _reader->currentTime(static_cast<unsigned int>(track)) == -1;
}

std::int64_t Reader::trackDuration(int track) const
{
  OV_PRECONDITION(isOpen());
  return _reader->trackDuration(static_cast<unsigned int>(track));
}

int Reader::frameIndex(int track) const
{
  OV_PRECONDITION(isOpen());
  return _reader->frameIndex(static_cast<unsigned int>(track));
}

} // namespace ov::image::io::movie
