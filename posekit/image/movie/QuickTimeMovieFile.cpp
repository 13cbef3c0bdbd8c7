/*
 * Wraps the streaming file writer so that its failures reach callers as QuickTime errors. Media
 * data is appended first, and each append returns the offset that the sample tables need. The
 * finished traks are then turned into a moov atom and handed to the writer, which ends the file;
 * discard is the other way out. Track ids come from a counter here, which also goes into the moov.
 */
#include "posekit/image/movie/QuickTimeMovieFile.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/MovieFileWriter.h"
#include "platform/movie/TrackAtomBuilder.h"

#include <QFile>

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ov::image::io::movie {

QuickTimeMovieFile::QuickTimeMovieFile(ov::string::String file_name,
                                       std::unique_ptr<::platform::movie::MovieFileWriter> file)
    : _file_name(std::move(file_name)), _file(std::move(file))
{
}

QuickTimeMovieFile::~QuickTimeMovieFile() = default;

bool QuickTimeMovieFile::isOpen() const noexcept
{
  return _file->isOpen();
}

std::int64_t QuickTimeMovieFile::appendMediaData(const std::uint8_t* data, std::size_t size)
{
  // The writer's logic errors stand for a call it does not accept and become BAD_PARAMETER. The
  // handlers have no return value, so throwQuickTimeFailure must not return.
  try {
    return _file->appendMediaData(data, size);
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION());
  } catch (const std::logic_error&) {
    throwQuickTimeFailure(BAD_PARAMETER, OV_SOURCE_LOCATION());
  }
}

void QuickTimeMovieFile::save(std::vector<::platform::movie::Atom> traks)
{
  try {
    // Building the atom happens inside the try too, so its failures are translated like the
    // writer's. _next_track_id is passed unincremented: after two tracks took ids 1 and 2, the
    // movie gets 3.
    _file->finish(::platform::movie::buildMovieAtom(std::move(traks), TIME_SCALE, _next_track_id));
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION());
  } catch (const std::logic_error&) {
    throwQuickTimeFailure(BAD_PARAMETER, OV_SOURCE_LOCATION());
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION());
  }
}

void QuickTimeMovieFile::discard() noexcept
{
  _file->discard();
}

std::shared_ptr<QuickTimeMovieFile> createMovieFile(const ov::string::String& file_name)
{
  OV_PRECONDITION(isQuickTimeInitialized());
  const ov::string::String path = absoluteNativePath(file_name);
  // The writer gets the absolute path in the platform's file name encoding, while the object and
  // the error text keep the name as the caller gave it.
  const std::string native = QFile::encodeName(path.qString()).toStdString();
  try {
    return std::make_shared<QuickTimeMovieFile>(
        file_name, std::make_unique<::platform::movie::MovieFileWriter>(native));
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION(),
                          "Failed to create file " + file_name);
  }
}

} // namespace ov::image::io::movie
