#ifndef POSEKIT_API_CLIENT_SESSION_H
#define POSEKIT_API_CLIENT_SESSION_H
/* What the C client programs that drive a running engine share: a head tracking engine on
 * an image-push camera, fed with grey frames by the client, which tracks every frame it is
 * given (so that each pushed frame reaches the engine's callbacks), and short waits.
 * Needs _POSIX_C_SOURCE 200809L before the first system header. */

#include "ClientCheck.h"
#include "posekit/ov_api.h"

#include <stdatomic.h>
#include <string.h>
#include <time.h>

enum { kSessionWidth = 320, kSessionHeight = 240 };

typedef struct Session {
  ovCameraHandle camera;
  ovEngineHandle engine;
} Session;

static inline void sleepMs(long ms)
{
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* The camera and its engine, not yet started. 0 when both were made. */
static inline int sessionMake(Session* session)
{
  memset(session, 0, sizeof *session);
  ovCameraVideoFormat format = videoFormat(OV_API_IMAGECODE_GRAY_8U, kSessionWidth, kSessionHeight, 30.0f);
  if (ovCameraCreateImagePush(&format, 2, NULL, &session->camera) != OV_API_RC_OK)
    return 1;
  if (ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, session->camera, &session->engine) != OV_API_RC_OK)
    return 1;
  /* Every frame tracked, none skipped to keep up. */
  return ovHTV2SetRealtimeTracking(session->engine, 0) == OV_API_RC_OK ? 0 : 1;
}

/* Made and started. */
static inline int sessionOpen(Session* session)
{
  if (sessionMake(session))
    return 1;
  return ovEngineStart(session->engine) == OV_API_RC_OK ? 0 : 1;
}

/* Pushes count grey frames, numbered from first; the answer of the first push that failed, else 0. */
static inline ovReturnCode sessionPush(Session* session, int first, int count)
{
  static unsigned char pixels[kSessionWidth * kSessionHeight];
  for (int n = 0; n < count; ++n) {
    memset(pixels, (first + n) * 7 & 0xFF, sizeof pixels);
    ovImageInfo info = greyImageInfo(pixels, kSessionWidth, kSessionHeight);
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
    ovCameraVideoFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.frame_num = first + n;
    frame.time.secs = 1700000000 + first + n;
    if (ovImageCreateFromInfo(&info, &mode, &frame.image) != OV_API_RC_OK)
      return OV_API_RC_UNKNOWN_ERROR;
    const ovReturnCode pushed = ovCameraImagePushBlock(session->camera, 2000, &frame, NULL, NULL);
    ovImageDestroy(&frame.image);
    if (pushed != OV_API_RC_OK)
      return pushed;
  }
  return OV_API_RC_OK;
}

/* Waits up to about 10 s, in steps of 10 ms, until *counter reaches at least target; whether it did. */
static inline int awaitCount(atomic_int* counter, int target)
{
  for (int step = 0; step < 1000; ++step) {
    if (atomic_load(counter) >= target)
      return 1;
    sleepMs(10);
  }
  return atomic_load(counter) >= target;
}

/* Waits up to about 10 s, in steps of 10 ms, until the engine's latest frame is frame
   number frame_num or later, and leaves its record in *data; whether it came. */
static inline int awaitFrame(Session* session, int frame_num, ovEngineData* data)
{
  for (int step = 0; step < 1000; ++step) {
    if (ovEngineDataWaitNext(session->engine, data, 0) == OV_API_RC_OK && data->video_frame.frame_num >= frame_num)
      return 1;
    sleepMs(10);
  }
  return 0;
}

/* Stopped and destroyed, camera too. */
static inline void sessionClose(Session* session)
{
  if (session->engine) {
    CHECK(ovEngineStop(session->engine) == OV_API_RC_OK);
    CHECK(ovEngineDestroy(&session->engine) == OV_API_RC_OK);
  }
  if (session->camera)
    CHECK(ovCameraDestroy(&session->camera) == OV_API_RC_OK);
}

/* A string handle of the text; null when it cannot be made. */
static inline ovStringHandle sessionText(const char* value)
{
  ovStringHandle string = NULL;
  if (ovStringCreate(&string) != OV_API_RC_OK)
    return NULL;
  if (ovStringReadBuffer(string, value, (int32_t)strlen(value) + 1) != OV_API_RC_OK) {
    ovStringDestroy(&string);
    return NULL;
  }
  return string;
}

#endif /* POSEKIT_API_CLIENT_SESSION_H */
