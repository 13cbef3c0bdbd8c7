#pragma once
// Ending a display recording from the C interface without waiting for ever: the
// display and file tracker families stop a display's recorder, and the file
// tracker also waits until the recorder has written its file. Each of the two
// waits is bounded (60 s unless a test changes it); when one passes, the warning
// "Timeout trying to stop recording" is logged and the caller goes on.
//
// Thread-safe: the limit is a process-wide atomic; the recorder has its own lock.

namespace CameraPack {
class SequenceRecorderClientInterface;
}

namespace ov::miravue {

class ApiSite;

/// How long the recorder's stop, and its wait until finished, may each take.
int recorderStopLimitMs() noexcept;
/// For tests: the limit from now on (the default is 60000).
void setRecorderStopLimitMs(int limit_ms) noexcept;

/// Stops the recorder within the limit and, with waitUntilFinished, waits within the
/// limit until it is idle. False, with the timeout warning logged from the site, when a
/// limit passed.
bool stopRecorderWithinLimit(CameraPack::SequenceRecorderClientInterface& recorder, bool waitUntilFinished,
                             const ApiSite& site);

} // namespace ov::miravue
