/* A client of libposekit40.so's engine functions, as a C program would use them: an
 * image-push camera with a head tracking engine on it, its states, UDP output, the
 * polling and callback roads without frames, and the way down.
 * Exits 0 when every check passed; each failed check is printed. */
#include "ClientCheck.h"
#include "posekit/ov_api.h"

#include <stdio.h>
#include <string.h>

/* Takes one head tracking engine on an image-push camera through its life: creation, start,
   restart, stop, logging switch, data, callbacks and destruction. main runs straight through, and
   later checks rely on the state earlier ones left, such as the engine being stopped when data is
   asked for. No frame is pushed, so the reading calls must report nothing and calls must stay 0.
   The engine is destroyed before the camera it uses. */
static int calls = 0;

/* Counts through user_data, which is the address of calls in each registration below. */
static void onHeadPose(void* user_data, ovEngineHeadPoseData head_pose, ovCameraVideoFrame video_frame)
{
  (void)head_pose;
  (void)video_frame;
  ++*(int*)user_data;
}

/* Looks at every byte, padding included, so it suits records that were cleared as a whole rather
   than field by field. */
static int isZero(const void* record, size_t size)
{
  const unsigned char* bytes = (const unsigned char*)record;
  for (size_t i = 0; i < size; ++i)
    if (bytes[i])
      return 0;
  return 1;
}

int main(void)
{
  ovEngineState state = -1;
  ovEngineType type = -1;
  CHECK(ovEngineGetState(NULL, &state) == OV_API_RC_NOT_INITIALIZED);

  CHECK(ovAPIInit() == OV_API_RC_OK);

  /* Without any camera type registered nothing is detected. */
  ovEngineHandle made = NULL;
  CHECK(ovEngineCreate(OV_API_ENGINE_TYPE_HEAD_TRACKER, &made) == OV_API_RC_CAMERA_NOT_FOUND);
  CHECK(made == NULL);

  ovCameraVideoFormat format = videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240, 30.0f);
  ovCameraHandle camera = NULL;
  /* Creating an image-push camera needs no registered type, unlike the detection that just failed. */
  CHECK(ovCameraCreateImagePush(&format, 2, NULL, &camera) == OV_API_RC_OK);

  ovEngineHandle engine = NULL;
  CHECK(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine) == OV_API_RC_OK);
  CHECK(ovEngineGetType(engine, &type) == OV_API_RC_OK && type == OV_API_ENGINE_TYPE_HEAD_TRACKER);
  CHECK(ovEngineGetState(engine, &state) == OV_API_RC_OK && state == OV_API_ENGINE_STATE_IDLE);
  ovCameraHandle engine_camera = NULL;
  CHECK(ovEngineGetCamera(engine, &engine_camera) == OV_API_RC_OK && engine_camera == camera);

  ovEngineHandle second = NULL;
  /* A camera serves one engine at a time, and an engine holds its camera even while idle. */
  CHECK(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &second) == OV_API_RC_CAMERA_IN_USE);
  /* The camera is still in use here, so this code shows that the engine type is checked first. */
  CHECK(ovEngineCreateWithCamera(3, camera, &second) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(second == NULL);

  CHECK(ovEngineStart(engine) == OV_API_RC_OK);
  /* Only a state above idle is required, since the exact running state is not fixed here. */
  CHECK(ovEngineGetState(engine, &state) == OV_API_RC_OK && state > OV_API_ENGINE_STATE_IDLE);
  CHECK(ovEngineStart(engine) == OV_API_RC_OK); /* a restart */
  CHECK(ovEngineGetState(engine, &state) == OV_API_RC_OK && state > OV_API_ENGINE_STATE_IDLE);
  CHECK(ovEngineStop(engine) == OV_API_RC_OK);
  CHECK(ovEngineGetState(engine, &state) == OV_API_RC_OK && state == OV_API_ENGINE_STATE_IDLE);

  int32_t enabled = -1;
  CHECK(ovEngineSetUDPLoggingEnabled(engine, 1) == OV_API_RC_OK);
  CHECK(ovEngineGetUDPLoggingEnabled(engine, &enabled) == OV_API_RC_OK && enabled == 1);
  CHECK(ovEngineSetUDPLoggingEnabled(engine, 0) == OV_API_RC_OK);
  CHECK(ovEngineGetUDPLoggingEnabled(engine, &enabled) == OV_API_RC_OK && enabled == 0);

  /* No frame was ever pushed. */
  ovEngineData data;
  memset(&data, 0, sizeof data);
  /* A time-out of 0 merely looks and answers that there is no data, while a positive one waits and
     answers with a time-out. Neither writes to the record. */
  CHECK(ovEngineDataWaitNext(engine, &data, 0) == OV_API_RC_NO_DATA);
  CHECK(ovEngineDataWaitNext(engine, &data, 100) == OV_API_RC_TIMEOUT);
  CHECK(isZero(&data, sizeof data));
  /* Destroying a record that never received a frame is accepted and leaves it zero. */
  CHECK(ovEngineDataDestroy(&data) == OV_API_RC_OK);
  CHECK(isZero(&data, sizeof data));

  CHECK(ovHTRegisterHeadPoseCallback(engine, &calls, NULL) == OV_API_RC_OK);       /* none registered */
  CHECK(ovHTRegisterHeadPoseCallback(engine, &calls, onHeadPose) == OV_API_RC_OK); /* registered */
  CHECK(ovHTRegisterHeadPoseCallback(engine, &calls, onHeadPose) == OV_API_RC_OK); /* re-registered */
  CHECK(ovHTRegisterHeadPoseCallback(engine, &calls, NULL) == OV_API_RC_OK);       /* unregistered */
  CHECK(ovHTRegisterHeadPoseCallback(NULL, &calls, onHeadPose) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(calls == 0);

  ovEngineHeadPoseData pose;
  /* The fill pattern is not zero, so the zeros found afterwards must come from the call, which
     succeeds even without a pose. */
  memset(&pose, 0x5A, sizeof pose);
  CHECK(ovHTCurrentHeadPose(engine, &pose) == OV_API_RC_OK);
  CHECK(isZero(&pose, sizeof pose));

  CHECK(ovEngineDestroy(&engine) == OV_API_RC_OK);
  CHECK(engine == NULL);
  /* engine is null by now: the state reads as 0 with an OK, where a null handle before
     initialisation gave OV_API_RC_NOT_INITIALIZED. */
  CHECK(ovEngineGetState(engine, &state) == OV_API_RC_OK && state == 0);
  CHECK(ovCameraDestroy(&camera) == OV_API_RC_OK);
  CHECK(ovAPIQuit() == OV_API_RC_OK);

  return failures == 0 ? 0 : 1;
}
