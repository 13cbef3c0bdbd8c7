/* track-camera [SECONDS] [CAMERA]: tracks the head live in the images of a V4L2 camera
 * (/dev/video*) and shows them in the library's video window with the tracked head's axes,
 * landmarks and face mask drawn over them. Prints the head pose once a second; ends after
 * SECONDS seconds (default 30). CAMERA is the index among the detected cameras (default 0).
 * Exit code 0, 1 on a failing call, 3 when no camera is attached. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, clock_gettime */

#include <posekit/ov_api.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define RAD_TO_DEG 57.29577951308232

static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

static void sleepMs(long ms)
{
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

#define CHECK(call)                                                            \
  do {                                                                         \
    ovReturnCode rc_ = (call);                                                 \
    if (rc_ != OV_API_RC_OK) {                                                 \
      fprintf(stderr, "track-camera: %s failed: %d\n", #call, (int)rc_);       \
      goto done;                                                               \
    }                                                                          \
  } while (0)

int main(int argc, char** argv)
{
  if (argc > 3) {
    fprintf(stderr, "usage: track-camera [SECONDS] [CAMERA]\n");
    return 2;
  }
  const double seconds = argc >= 2 ? strtod(argv[1], NULL) : 30.0;
  const int index = argc >= 3 ? (int)strtol(argv[2], NULL, 10) : 0;
  int status = 1;
  ovCameraInfoList cameras;
  memset(&cameras, 0, sizeof cameras);
  ovCameraHandle camera = NULL;
  ovEngineHandle engine = NULL;
  ovVideoDisplayHandle window = NULL;

  /* The window is the library's: it runs on this, the main thread. */
  if (ovAPIInit() != OV_API_RC_OK) {
    fprintf(stderr, "track-camera: the library did not start\n");
    return 1;
  }
  CHECK(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM));
  CHECK(ovCameraCreateInfoList(&cameras));
  if (index < 0 || index >= cameras.num_cameras) {
    fprintf(stderr, "track-camera: no camera %d (%d detected)\n", index, (int)cameras.num_cameras);
    status = 3;
    goto done;
  }
  CHECK(ovCameraCreate(&cameras.info[index], NULL, &camera));
  ovStringHandle model = NULL;
  char name[256] = "";
  if (ovStringCreate(&model) == OV_API_RC_OK && ovCameraGetModelName(camera, model) == OV_API_RC_OK)
    ovStringWriteBuffer(model, name, (int32_t)sizeof name);
  ovStringDestroy(&model);
  printf("camera: %s\n", name);

  CHECK(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine));
  CHECK(ovVideoDisplayCreate(engine, &window, 0, 1));
  CHECK(ovEngineStart(engine));

  const double start = now();
  double next_print = start + 1.0;
  while (now() - start < seconds) {
    ovAPIProcessEvents(); /* the window's paints and input */
    if (now() >= next_print) {
      ovEngineHeadPoseData pose;
      CHECK(ovHTCurrentHeadPose(engine, &pose));
      if (pose.confidence > 0.0f)
        printf("head at %.3f %.3f %.3f m, turned %.1f %.1f %.1f deg\n", pose.head_pos.x, pose.head_pos.y,
               pose.head_pos.z, pose.head_rot.x * RAD_TO_DEG, pose.head_rot.y * RAD_TO_DEG,
               pose.head_rot.z * RAD_TO_DEG);
      else
        printf("no head tracked\n");
      fflush(stdout);
      next_print += 1.0;
    }
    sleepMs(10);
  }
  CHECK(ovEngineStop(engine));
  status = 0;

done:
  ovVideoDisplayDestroy(&window);
  ovEngineDestroy(&engine);
  ovCameraDestroy(&camera);
  ovCameraDestroyInfoList(&cameras);
  ovAPIQuit();
  return status;
}
