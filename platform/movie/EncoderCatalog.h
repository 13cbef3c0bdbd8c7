#pragma once
// Which video encoders the installed libavcodec has, looked up by encoder name
// ("wmv2"). FFmpeg's headers stay in the implementation. Reentrant.

#include <optional>
#include <string>

namespace platform::movie {

/// The long name of the video encoder of that name ("Windows Media Video 8"), or none
/// when libavcodec has no such video encoder.
std::optional<std::string> videoEncoderLongName(const std::string& encoderName);

} // namespace platform::movie
