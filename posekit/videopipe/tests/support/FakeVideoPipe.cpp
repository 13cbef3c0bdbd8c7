/*
 * Builds the pipe's camera set; both rates stay 0 until a test sets them.
 */
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

namespace testing_support {

FakeVideoPipe::FakeVideoPipe(const CameraPack::SynchronizedCameraSet::CameraList& cameras, unsigned sync_master)
    : _cameraSet(cameras, sync_master)
{
}

} // namespace testing_support
