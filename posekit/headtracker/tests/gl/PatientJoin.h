#pragma once
// How long the GPU tracker tests let joinJob wait for a job, where a test is not about the
// time-out: Mesa makes the GPU-vendor renderer's context on the first job's render target
// slowly (about 2 s, some 40 s under ThreadSanitizer), and a busy machine slows every job.
// Below ctest's time-out, so that a job that never ends still fails the join.

namespace headtracker_testing {

constexpr int kPatientJoinMilliseconds = 90000;

} // namespace headtracker_testing
