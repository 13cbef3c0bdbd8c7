#pragma once
// The tracking server's own messages: one line each on standard error,
// "ViewHub: " first. The tracking library's C interface offers no call that
// writes into its log, so the server's lines stay beside it.

#include <functional>
#include <string>

namespace viewhub {

/// Writes one line. Thread-safe.
void serverLog(const std::string& line);

/// Hands every later line to the sink instead (empty: standard error again).
/// For tests.
void setServerLogSink(std::function<void(const std::string&)> sink);

} // namespace viewhub
