#pragma once
// Where FFmpeg's own messages go: the notes its demuxers, decoders and scaler
// write while a movie is opened or read ("moov atom not found", a picture
// larger than allowed). FFmpeg writes them to the standard error; a library
// that reads movies for a program sends them to its own log instead, so that
// the program's output stays its own.
//
// The sink is process-wide, as FFmpeg's is. It gets whole lines (the context's
// "[name @ address] " before the text, no line feed) and the level on the
// library's scale: 1 for FFmpeg's errors and worse, 2 for its warnings, 3 for
// its information; FFmpeg's verbose and debugging notes, and every note above
// FFmpeg's own level (av_log_set_level), are dropped. It may be called on any
// thread, from inside any FFmpeg call, and must outlive its use.

namespace platform::movie {

using LibavMessageSink = void (*)(int level, const char* line);

/// From now on FFmpeg's messages go to sink; null gives them back to FFmpeg's default
/// (the standard error).
void sendLibavMessagesTo(LibavMessageSink sink) noexcept;

} // namespace platform::movie
