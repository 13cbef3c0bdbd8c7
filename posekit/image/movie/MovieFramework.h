#pragma once
// The movie framework of the image core: its start-up, which must have
// happened in the process before movies are read, and the image code that
// reproduces a track's frames best.
//
// The media layer (platform/movie) needs no global start, so the start-up
// only counts its calls; the count is kept here alone, for every movie reader
// and writer. The start through attemptInitializeMovieFramework belongs to
// the main thread of the legacy thread registry; initialize and the counter
// are thread-safe.

#include "posekit/image/ImageCode.h"

#include <cstdint>

namespace ov::image::io::movie {

/// The tag of the movie layer's failures, ov::exception::detail::Exception<QuickTimeException>
/// (code 1, "An internal error has occured").
class QuickTimeException;

/// Starts the movie framework for the process, the first time; every call counts.
void initializeQuickTimeMainThread();
/// The count is above 0.
bool isQuickTimeInitialized() noexcept;

/// initializeQuickTimeMainThread; its failure becomes an IOException (1101) with it as cause.
void initialize();
/// isQuickTimeInitialized.
bool isInitialized() noexcept;
/// The calls of initialize so far; the count never goes down.
int initializationCount() noexcept;

/// Starts the framework on the main thread and says whether it runs. An IOException of the
/// start is logged (legacy log) and gives false.
/// - requires the calling thread to be the legacy thread registry's main thread, unless the
///   framework runs already: else Debug::FatalProgramError "Fatal Error", "Precondition
///   failure: TheThreadRegistry.isMainThread()",
///   "Thread::ThreadRegistrySingleton::instance().isMainThread()".
bool attemptInitializeMovieFramework();
/// The result of the first attemptInitializeMovieFramework that returned, kept for the
/// process; while none has, each call tries again.
bool isMovieFrameworkAvailable();

/// The image code for a track's codec (four characters, first in the highest byte) and stored
/// depth: for 'raw ' (0x72617720) depth 1 or 33 gives BIT, 32 ARGB_32U, 40 GRAY_8U and any
/// other RGB_24U; any other codec RGB_24U. The depth is a signed 16-bit value: a stored
/// 0x8021 is negative, not 33.
ImageCode bestImageCode(std::uint32_t codec, std::int16_t depth) noexcept;

/// The four characters of the raw codec.
inline constexpr std::uint32_t RAW_CODEC = 0x72617720;

} // namespace ov::image::io::movie
