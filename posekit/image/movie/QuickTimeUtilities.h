#pragma once
// What every movie reader and writer shares: the error texts of the movie
// layer's codes, the conversions between media time and 100 ns ticks, the
// names files are opened by, opening a movie, and the copy of a decoded
// frame into an image.
//
// The codes and texts are QuickTime's, which callers and their logs know: a
// failure is an Exception<QuickTimeException> (code 1) whose message is
// "QuickTime function call failed - " and the text of its code, unless
// another text is stated. The media layer's own errors are mapped onto them
// (a missing file -43, no movie -2048, no memory -108, a bad parameter -50,
// a busy file -47); any other keeps its negative number.
//
// Reentrant.

#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/movie/MovieFramework.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::movie {
class MovieError;
}

namespace ov::image::io::movie {

using QuickTimeError = ov::exception::detail::Exception<QuickTimeException>;

/// The movie layer's error codes that have texts of their own.
enum QuickTimeErrorCode : int
{
  FILE_NOT_FOUND = -43,
  FILE_BUSY = -47,
  BAD_PARAMETER = -50,
  OUT_OF_MEMORY = -108,
  INVALID_DURATION = -2014,
  NOT_A_MOVIE = -2048,
  /// The decoder delivered no frame for a display time.
  NO_FRAME_DELIVERED = -8976,
  /// The frame call-back failed.
  FRAME_CALLBACK_FAILED = -8960,
  /// A sample's bytes do not hold the frame its description promises.
  BAD_SAMPLE_DATA = -8969,
};

/// "File is not a QuickTime movie." (-2048), "invalidDuration" (-2014), "Memory could not be
/// allocated" (-108), "Error in user parameter list" (-50), "File is busy (delete)" (-47),
/// "File not found" (-43); any other "Unknown error (" code ")".
ov::string::String quickTimeErrorText(int error);

/// The code of a media-layer error.
int quickTimeErrorCode(const ::platform::movie::MovieError& error) noexcept;

/// The code of a file-system error number: ENOENT -43, ENOMEM -108, EINVAL -50, EBUSY and
/// ETXTBSY -47, any other its negative.
int quickTimeErrorCodeOfErrno(int error) noexcept;

/// Throws QuickTimeError what + " - " + quickTimeErrorText(error).
[[noreturn]] void throwQuickTimeFailure(int error, const ov::exception::SourceLocation& location,
                                        const ov::string::String& what =
                                            "QuickTime function call failed");

/// Truncates seconds x 10 000 000.
std::int64_t secondsToHundredNanoseconds(double seconds) noexcept;
double hundredNanosecondsToSeconds(std::int64_t ticks) noexcept;
/// ceil(t x 10 000 000 / scale), in signed arithmetic with a 128-bit product; a negative t
/// rounds towards +infinity as well, results beyond the 64-bit range saturate.
/// - requires: "time_scale > 0".
std::int64_t mediaTimeToHundredNanoseconds(std::int64_t media_time, int time_scale);
/// ticks x scale / 10 000 000 rounded to nearest, halves to even, clamped to 0 ... 2^31 - 1.
std::int64_t hundredNanosecondsToMediaTime(std::int64_t ticks, int time_scale) noexcept;

/// The absolute form of the name, '/' as separator (no drive letters here).
ov::string::String absoluteNativePath(const ov::string::String& file_name);

class QuickTimeMovie;
/// Opens a movie file for reading.
/// - requires: "isQuickTimeInitialized()".
/// - throws QuickTimeError "QuickTime function call failed - " + the text: -43 for a missing
///   file, -2048 for a file that is no movie (no moov with a trak, damage, a fragmented file,
///   or one the media layer cannot open), the other codes as above.
std::shared_ptr<QuickTimeMovie> openMovie(const ov::string::String& file_name);

/// A decoded frame: its pixel format (24: bytes R G B, 32: bytes A R G B; anything else is a
/// format no image takes), rows of width pixels step bytes apart.
struct PixelBuffer
{
  std::uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  std::ptrdiff_t step = 0;
  const std::uint8_t* base = nullptr;
};

/// A new RGB_24U (format 24) or ARGB_32U (format 32) image holding a copy of the frame, with
/// the default transform chain; null for any other format.
std::shared_ptr<ImageBase> imageFromPixelBuffer(const PixelBuffer& buffer);
/// Copies width x height pixels, rows step bytes apart, into image (resized).
/// - requires: "image_code == ARGB_32U || image_code == RGB_24U".
void setImageFromRaw(ImageBase& image, const std::uint8_t* base, std::ptrdiff_t step, int width,
                     int height);

} // namespace ov::image::io::movie
