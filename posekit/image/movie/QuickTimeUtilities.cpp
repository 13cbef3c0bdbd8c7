/*
 * Turns failures and times of the movie layer into the forms its callers use, opens movie files
 * and copies decoded frames into images. openMovie makes the name absolute, reads the moov atom
 * into track tables, has the media layer open the same file and checks it against those tables.
 * What goes wrong on the way is caught by kind, mapped to a code and rethrown through
 * throwQuickTimeFailure, which gives every failure the same message form.
 */
#include "posekit/image/movie/QuickTimeUtilities.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/ops/Create.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace ov::image::io::movie {

using ov::string::String;

String quickTimeErrorText(int error)
{
  switch (error) {
  case NOT_A_MOVIE: return "File is not a QuickTime movie.";
  case INVALID_DURATION: return "invalidDuration";
  case OUT_OF_MEMORY: return "Memory could not be allocated";
  case BAD_PARAMETER: return "Error in user parameter list";
  case FILE_BUSY: return "File is busy (delete)";
  case FILE_NOT_FOUND: return "File not found";
  // A code without a case keeps its number in the text: EACCES, 13 on Linux, becomes -13 in
  // quickTimeErrorCodeOfErrno and reads "Unknown error (-13)".
  default: return String("Unknown error (") + String::number(error) + ")";
  }
}

int quickTimeErrorCodeOfErrno(int error) noexcept
{
  switch (error) {
  case ENOENT: return FILE_NOT_FOUND;
  case ENOMEM: return OUT_OF_MEMORY;
  case EINVAL: return BAD_PARAMETER;
  case EBUSY:
  case ETXTBSY: return FILE_BUSY;
  default: return -error;
  }
}

int quickTimeErrorCode(const ::platform::movie::MovieError& error) noexcept
{
  using ::platform::movie::MovieError;
  const int code = error.code();
  if (code == MovieError::notFound())
    return FILE_NOT_FOUND;
  if (code == MovieError::invalidData())
    return NOT_A_MOVIE;
  if (code == MovieError::outOfMemory())
    return OUT_OF_MEMORY;
  if (code == MovieError::invalidArgument())
    return BAD_PARAMETER;
  if (code == MovieError::busy())
    return FILE_BUSY;
  return code;
}

void throwQuickTimeFailure(int error, const ov::exception::SourceLocation& location,
                           const String& what)
{
  throw QuickTimeError(what + " - " + quickTimeErrorText(error), location);
}

std::int64_t secondsToHundredNanoseconds(double seconds) noexcept
{
  // The cast drops the fraction towards zero, so -1.5 ticks become -1; seconds must stay below
  // about 9.2e11 in magnitude for the product to fit 64 bits.
  return static_cast<std::int64_t>(seconds * 10'000'000.0);
}

double hundredNanosecondsToSeconds(std::int64_t ticks) noexcept
{
  return static_cast<double>(ticks) / 10'000'000.0;
}

std::int64_t mediaTimeToHundredNanoseconds(std::int64_t media_time, int time_scale)
{
  OV_PRECONDITION(time_scale > 0);
  // The product stays under 2^87, so 128 bits hold it for any media_time. One unit at scale 3
  // gives 10000000 / 3 = 3333333 remainder 1, hence 3333334; minus one unit gives -3333333
  // remainder -1 and stays there.
  const __int128 product = static_cast<__int128>(media_time) * 10'000'000;
  __int128 ticks = product / time_scale;
  if (product % time_scale > 0)
    ++ticks; // the ceiling; a negative remainder means the quotient already rounded up
  if (ticks > std::numeric_limits<std::int64_t>::max())
    return std::numeric_limits<std::int64_t>::max();
  if (ticks < std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ticks);
}

std::int64_t hundredNanosecondsToMediaTime(std::int64_t ticks, int time_scale) noexcept
{
  // Undoes the ceiling of mediaTimeToHundredNanoseconds: 3333334 ticks at scale 3 are 1.0000002
  // units, which round back to 1.
  const double units =
      std::nearbyint(static_cast<double>(ticks) * time_scale / 10'000'000.0); // halves to even
  if (!(units > 0.0))
    return 0;
  if (units >= 2147483647.0)
    return 2147483647;
  return static_cast<std::int64_t>(units);
}

String absoluteNativePath(const String& file_name)
{
  // A relative name is resolved against the working directory at the time of the call; the file
  // need not exist, and symbolic links are not followed.
  return QDir::fromNativeSeparators(QFileInfo(file_name.qString()).absoluteFilePath());
}

std::shared_ptr<QuickTimeMovie> openMovie(const String& file_name)
{
  OV_PRECONDITION(isQuickTimeInitialized());
  const String path = absoluteNativePath(file_name);
  const std::string native = QFile::encodeName(path.qString()).toStdString();
  // Declared outside the try block because all three move into the QuickTimeMovie after it; when a
  // handler throws instead, their destructors release whatever was built.
  auto moov = std::make_unique<::platform::movie::Atom>();
  std::vector<::platform::movie::TrackTable> tracks;
  std::unique_ptr<::platform::movie::MediaFile> media;
  try {
    const ::platform::movie::FileByteSource source(native);
    *moov = ::platform::movie::readMovieAtom(source);
    // Fragments keep their samples outside the moov: its tables cannot answer for them.
    if (moov->child(::platform::movie::fourcc("mvex")))
      throw ::platform::movie::AtomError("fragmented movie");
    // Only trak atoms advance the number, so the first track is 1 even when other atoms precede it
    // in the moov.
    int number = 0;
    for (const ::platform::movie::Atom& a : moov->children)
      if (a.type == ::platform::movie::fourcc("trak"))
        tracks.push_back(::platform::movie::TrackTable::read(a, source.size(), ++number));
    if (tracks.empty())
      throw ::platform::movie::AtomError("movie without tracks");
    media = std::make_unique<::platform::movie::MediaFile>(native);
    // The media layer must find the very samples the tables describe.
    for (const ::platform::movie::TrackTable& t : tracks)
      if (t.isVideo())
        media->verifyTrack(t);
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION());
  } catch (const ::platform::movie::AtomError&) {
    // The AtomErrors thrown above arrive here too; their own wording is dropped and the caller
    // sees the text of -2048.
    throwQuickTimeFailure(NOT_A_MOVIE, OV_SOURCE_LOCATION());
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION());
  }
  return std::make_shared<QuickTimeMovie>(file_name, native, std::move(moov), std::move(tracks),
                                          std::move(media));
}

void setImageFromRaw(ImageBase& image, const std::uint8_t* base, std::ptrdiff_t step, int width,
                     int height)
{
  const ImageCode image_code = image.imageCode();
  // The bytes are taken in the layout the image's code implies, 4 per pixel for ARGB_32U and 3 for
  // RGB_24U, so base must match that code; step must fit an int.
  OV_PRECONDITION(image_code == ARGB_32U || image_code == RGB_24U);
  image.deepCopyMemory(ov::vector::iVector2(width, height), base, static_cast<int>(step));
}

std::shared_ptr<ImageBase> imageFromPixelBuffer(const PixelBuffer& buffer)
{
  ImageCode code;
  if (buffer.pixelFormat == 24)
    code = RGB_24U;
  else if (buffer.pixelFormat == 32)
    code = ARGB_32U;
  else
    return nullptr;
  std::shared_ptr<ImageBase> image = ops::create::create(code, ov::vector::iVector2(0, 0));
  setImageFromRaw(*image, buffer.base, buffer.step, buffer.width, buffer.height);
  return image;
}

} // namespace ov::image::io::movie
