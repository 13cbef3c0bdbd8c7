/* track-movie MOVIE [FRAMES]: tracks the head through a movie and prints one line per
 * frame: the frame number, its time in seconds, and, while the head is tracked, its
 * position in metres and its rotation in degrees (about x, y and z) in camera coordinates,
 * and the tracking confidence. Stops after FRAMES frames (default: the whole movie).
 *
 * The movie plays as fast as the head can be tracked (no frame is dropped), through a
 * camera of the library that reads the file, with a 53 degree horizontal field of view. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, clock_gettime */

#include <posekit/ov_api.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define RAD_TO_DEG 57.29577951308232

typedef struct Progress {
  atomic_long seen; /* frames printed, by the engine's thread */
  long limit;       /* frames to print; negative: all */
} Progress;

/* Called on the engine's thread for every frame. */
static void onHeadPose(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  Progress* progress = user_data;
  if (progress->limit >= 0 && atomic_load(&progress->seen) >= progress->limit)
    return;
  double secs = 0.0;
  ovTimeGetSecs(&frame.time, &secs);
  if (pose.confidence > 0.0f)
    printf("%d %.3f %.4f %.4f %.4f %.2f %.2f %.2f %.2f\n", (int)frame.frame_num, secs,
           pose.head_pos.x, pose.head_pos.y, pose.head_pos.z, pose.head_rot.x * RAD_TO_DEG,
           pose.head_rot.y * RAD_TO_DEG, pose.head_rot.z * RAD_TO_DEG, pose.confidence);
  else
    printf("%d %.3f -\n", (int)frame.frame_num, secs);
  fflush(stdout);
  atomic_fetch_add(&progress->seen, 1);
}

static ovStringHandle text(const char* value)
{
  ovStringHandle made = NULL;
  if (ovStringCreate(&made) == OV_API_RC_OK)
    ovStringReadBuffer(made, value, (int32_t)strlen(value));
  return made;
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
      fprintf(stderr, "track-movie: %s failed: %d\n", #call, (int)rc_);        \
      goto done;                                                               \
    }                                                                          \
  } while (0)

int main(int argc, char** argv)
{
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: track-movie MOVIE [FRAMES]\n");
    return 2;
  }
  Progress progress = {0, argc == 3 ? strtol(argv[2], NULL, 10) : -1};
  int status = 1;
  ovStringHandle movie = NULL;
  ovCameraHandle camera = NULL;
  ovEngineHandle engine = NULL;

  if (ovAPIInit() != OV_API_RC_OK) {
    fprintf(stderr, "track-movie: the library did not start\n");
    return 1;
  }
  movie = text(argv[1]);
  int32_t fov_deg = 53;
  ovCameraSettings settings = {NULL, &fov_deg, NULL};
  CHECK(ovCameraCreateFile(movie, 0, &settings, &camera));
  CHECK(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine));
  /* As an offline run: every frame, as fast as it goes, over the widest depth range, and no
     restart of a search that takes long. */
  CHECK(ovHTV2SetRealtimeTracking(engine, 0));
  float nearest = 0.0f, farthest = 0.0f;
  CHECK(ovHTGetTrackingRangeBounds(engine, &nearest, &farthest));
  CHECK(ovHTSetTrackingRanges(engine, nearest, farthest));
  CHECK(ovHTV2SetRestartTimeoutEnabled(engine, 0));
  CHECK(ovHTRegisterHeadPoseCallback(engine, &progress, onHeadPose));
  CHECK(ovEngineStart(engine));

  /* Until enough frames came, or the movie has ended and no frame came for a second. */
  long quiet_ms = 0, last_seen = 0;
  while (progress.limit < 0 || atomic_load(&progress.seen) < progress.limit) {
    sleepMs(20);
    int32_t eof = 0;
    ovCameraEOF(camera, &eof);
    const long seen = atomic_load(&progress.seen);
    quiet_ms = seen == last_seen ? quiet_ms + 20 : 0;
    last_seen = seen;
    if (eof && quiet_ms >= 1000)
      break;
    if (quiet_ms >= 60000) {
      fprintf(stderr, "track-movie: no frame for a minute\n");
      goto done;
    }
  }
  CHECK(ovHTRegisterHeadPoseCallback(engine, NULL, NULL));
  CHECK(ovEngineStop(engine));
  status = 0;

done:
  ovEngineDestroy(&engine);
  ovCameraDestroy(&camera);
  ovStringDestroy(&movie);
  ovAPIQuit();
  return status;
}
