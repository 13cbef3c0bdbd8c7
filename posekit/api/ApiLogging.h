#pragma once
// The logging family's record: the client's logging callback with its user
// data, and the slot that receives the debug logger's lines for it.

namespace ov::miravue {

/// Shut-down: clears the callback and its user data; the slot stays connected,
/// so a callback registered after a later ovAPIInit receives lines.
void resetLoggingCallback();

} // namespace ov::miravue
