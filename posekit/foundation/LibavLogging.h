#pragma once
// FFmpeg's notes on the movies a program reads, sent to the run log (OV_LOG) instead of
// the standard error:
//
//   ::platform::movie::sendLibavMessagesTo(&ov::debug::log::logLibavMessage);

namespace ov::debug::log {

/// A sink for ::platform::movie::sendLibavMessagesTo: logs line at level.
void logLibavMessage(int level, const char* line);

} // namespace ov::debug::log
