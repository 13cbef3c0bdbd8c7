/* A C client of libposekit40.so whose callbacks call back into the library: a head pose
 * callback that unregisters or replaces itself, quits the interface, registers another
 * kind, waits for its own engine or for a file tracker while the client thread unregisters
 * it or stops the engine; the logging callback that registers itself again; the records
 * of ovEngineDataWaitNext copied and destroyed; a file tracker on a movie cut short.
 *
 *   pk_api_c_reentry_client CASE [MOVIE]
 *
 * Each case runs in a process of its own and exits 0 when every check passed; each failed
 * check is printed. A case that deadlocks is ended by the test's time-out. */
#define _POSIX_C_SOURCE 200809L

#include "ClientSession.h"
#include "posekit/ov_api.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

static Session session;

/* ---- A callback that unregisters itself, and ovAPIQuit from a callback ---- */

static atomic_int calls;
static ovReturnCode answered;

static void unregistersItself(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  if (atomic_load(&calls) == 0)
    answered = ovHTRegisterHeadPoseCallback(session.engine, NULL, NULL);
  atomic_fetch_add(&calls, 1);
}

static void quitsTheInterface(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  if (atomic_load(&calls) == 0)
    answered = ovAPIQuit();
  atomic_fetch_add(&calls, 1);
}

static void unregisterInside(void)
{
  CHECK(sessionOpen(&session) == 0);
  CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, unregistersItself) == OV_API_RC_OK);
  CHECK(sessionPush(&session, 0, 1) == OV_API_RC_OK);
  CHECK(awaitCount(&calls, 1));
  /* Later frames reach no callback; the engine goes on. */
  CHECK(sessionPush(&session, 1, 5) == OV_API_RC_OK);
  ovEngineData data;
  memset(&data, 0, sizeof data);
  CHECK(awaitFrame(&session, 5, &data));
  CHECK(ovEngineDataDestroy(&data) == OV_API_RC_OK);
  CHECK(answered == OV_API_RC_OK);
  CHECK(atomic_load(&calls) == 1);
  /* Registered again from the client's thread, it is called again. */
  CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, unregistersItself) == OV_API_RC_OK);
  CHECK(sessionPush(&session, 6, 1) == OV_API_RC_OK);
  CHECK(awaitCount(&calls, 2));
  sessionClose(&session);
}

static void quitInside(void)
{
  CHECK(sessionOpen(&session) == 0);
  CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, quitsTheInterface) == OV_API_RC_OK);
  CHECK(sessionPush(&session, 0, 1) == OV_API_RC_OK);
  CHECK(awaitCount(&calls, 1));
  CHECK(answered == OV_API_RC_NOT_POSSIBLE);
  /* The interface is still up and the engine still delivers. */
  ovEngineState state = 0;
  CHECK(ovEngineGetState(session.engine, &state) == OV_API_RC_OK && state > OV_API_ENGINE_STATE_IDLE);
  CHECK(sessionPush(&session, 1, 3) == OV_API_RC_OK);
  CHECK(awaitCount(&calls, 4));
  sessionClose(&session);
}

/* ---- Replacing the callback, another kind and the engine's own output, inside a callback ---- */

static atomic_int second_calls;
static ovReturnCode replaced = 1, face_registered = 1, waited = 1, latest = 1;

static void secondCallback(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  atomic_fetch_add(&second_calls, 1);
}

static void onFaceData(void* user_data, ovEngineFaceData face, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)face;
  (void)frame;
}

static void replacesItself(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  if (atomic_fetch_add(&calls, 1) != 0)
    return;
  replaced = ovHTRegisterHeadPoseCallback(session.engine, NULL, secondCallback);
  face_registered = ovHTRegisterFaceDataCallback(session.engine, NULL, onFaceData);
  ovEngineData data;
  memset(&data, 0, sizeof data);
  /* The next frame of this engine would come from this very thread. */
  waited = ovEngineDataWaitNext(session.engine, &data, 50);
  /* Its latest frame is there at once. */
  latest = ovEngineDataWaitNext(session.engine, &data, 0);
  ovEngineDataDestroy(&data);
}

static void replaceInside(void)
{
  CHECK(sessionOpen(&session) == 0);
  CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, replacesItself) == OV_API_RC_OK);
  CHECK(sessionPush(&session, 0, 1) == OV_API_RC_OK);
  CHECK(awaitCount(&calls, 1));
  CHECK(sessionPush(&session, 1, 3) == OV_API_RC_OK);
  CHECK(awaitCount(&second_calls, 3));
  CHECK(replaced == OV_API_RC_OK);
  CHECK(face_registered == OV_API_RC_NOT_POSSIBLE);
  CHECK(waited == OV_API_RC_NOT_POSSIBLE);
  CHECK(latest == OV_API_RC_OK);
  CHECK(atomic_load(&calls) == 1);
  /* What a callback could not connect, the client's thread can. */
  CHECK(ovHTRegisterFaceDataCallback(session.engine, NULL, onFaceData) == OV_API_RC_OK);
  sessionClose(&session);
}

/* ---- Waiting for a file tracker inside a callback while the client thread holds the interface ---- */

static ovFileTrackerHandle tracker;
static ovStringHandle movie, folder;
static atomic_int entered;
static atomic_int left;
static int32_t complete_flag = 7;

static void waitsForTheTracker(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  if (atomic_fetch_add(&entered, 1) != 0)
    return;
  /* Far longer than the client takes to come in: the run plays for 20 s. */
  answered = ovFileTrackerWaitComplete(tracker, 15000, &complete_flag);
  atomic_store(&left, 1);
}

static void tracksAMovie(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  (void)user_data;
  (void)pose;
  (void)frame;
  if (atomic_fetch_add(&entered, 1) != 0)
    return;
  const int32_t fov = 55;
  answered = ovFileTrack(OV_API_FILE_TRACK_MODE_REALTIME, movie, folder, 0, NULL, &fov, NULL, NULL);
  atomic_store(&left, 1);
}

/* The client thread takes the interface while the callback waits: an unregistration, or a
   stop with frames piled up behind the one in the callback, then waits for the callback,
   which must not wait for the interface in turn. */
static void waitInside(const char* movie_path, ovHTHeadPoseCallback callback, int stop)
{
  CHECK(sessionOpen(&session) == 0);
  movie = sessionText(movie_path);
  folder = sessionText("");
  CHECK(movie && folder);
  const int32_t fov = 55;
  CHECK(ovFileTrackerCreate(&tracker, OV_API_FILE_TRACK_MODE_REALTIME, movie, folder, 0, NULL, &fov, NULL, NULL) ==
        OV_API_RC_OK);
  CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, callback) == OV_API_RC_OK);
  CHECK(sessionPush(&session, 0, 1) == OV_API_RC_OK);
  CHECK(awaitCount(&entered, 1));
  /* Inside the wait, which gives the interface up between its looks. */
  sleepMs(300);
  if (stop) {
    /* As many as the pipe holds; a push that finds it full gives up after its time-out. */
    sessionPush(&session, 1, 4);
    CHECK(ovEngineStop(session.engine) == OV_API_RC_OK);
    /* A wait that could go on ends with the run. */
    CHECK(ovFileTrackAbortAll() == OV_API_RC_OK);
    CHECK(awaitCount(&left, 1));
    CHECK(answered == OV_API_RC_NOT_POSSIBLE || answered == OV_API_RC_OK);
  } else {
    CHECK(ovHTRegisterHeadPoseCallback(session.engine, NULL, NULL) == OV_API_RC_OK);
    CHECK(atomic_load(&left) == 1);
    CHECK(answered == OV_API_RC_NOT_POSSIBLE);
  }
  if (answered != OV_API_RC_NOT_POSSIBLE)
    printf("the call inside the callback answered %d\n", answered);
  CHECK(ovFileTrackAbortAll() == OV_API_RC_OK);
  ovStringDestroy(&movie);
  ovStringDestroy(&folder);
  sessionClose(&session);
}

/* ---- Records of one frame, their copies and the client's own image reference ---- */

static void copiesOfRecords(void)
{
  CHECK(sessionOpen(&session) == 0);
  CHECK(sessionPush(&session, 0, 3) == OV_API_RC_OK);
  ovEngineData first, second;
  memset(&first, 0, sizeof first);
  memset(&second, 0, sizeof second);
  /* Two records of the last frame: no further frame comes in between. */
  CHECK(awaitFrame(&session, 2, &first));
  CHECK(ovEngineDataWaitNext(session.engine, &second, 0) == OV_API_RC_OK);
  CHECK(second.video_frame.frame_num == 2);
  ovImageHandle image = first.video_frame.image;
  CHECK(image != NULL && second.video_frame.image == image);
  CHECK(ovImageAddRef(image) == OV_API_RC_OK);
  ovEngineData copy = first;
  CHECK(ovEngineDataDestroy(&first) == OV_API_RC_OK);
  CHECK(ovEngineDataDestroy(&copy) == OV_API_RC_OK); /* unrecognised: releases nothing */
  CHECK(ovEngineDataDestroy(&second) == OV_API_RC_OK);
  int32_t valid = 0;
  CHECK(ovImageIsValid(image, &valid) == OV_API_RC_OK && valid == 1);
  ovImageInfo info;
  memset(&info, 0, sizeof info);
  CHECK(ovImageGetInfo(image, &info) == OV_API_RC_OK && info.res.w == kSessionWidth);
  if (info.plane_addr[0]) {
    const unsigned char* row = (const unsigned char*)info.plane_addr[0];
    CHECK(row[0] == row[info.res.w - 1]);
  }
  CHECK(ovImageDestroy(&image) == OV_API_RC_OK);
  sessionClose(&session);
}

/* ---- The logging callback registering itself again ---- */

static atomic_int lines;

static void logsAgain(void* user_data, const char* line, int32_t length)
{
  (void)user_data;
  (void)line;
  (void)length;
  if (atomic_fetch_add(&lines, 1) == 0) {
    ovLoggingRegisterCallback(NULL, NULL);
    ovLoggingRegisterCallback(NULL, logsAgain);
  }
}

static void loggingRegistersItselfAgain(void)
{
  CHECK(ovLoggingRegisterCallback(NULL, logsAgain) == OV_API_RC_OK);
  /* Each refusal logs a warning on this thread. */
  for (int i = 0; i < 3; ++i) {
    ovStringHandle unknown = (ovStringHandle)&lines;
    CHECK(ovStringDestroy(&unknown) == OV_API_RC_INVALID_ARGUMENT);
  }
  CHECK(atomic_load(&lines) >= 3);
  CHECK(ovLoggingRegisterCallback(NULL, NULL) == OV_API_RC_OK);
}

/* ---- A file tracker on a movie that decodes fewer frames than its index says ---- */

static void damagedMovie(const char* movie_path)
{
  ovStringHandle name = sessionText(movie_path);
  ovStringHandle out = sessionText("");
  CHECK(name && out);
  const int32_t fov = 55;
  ovFileTrackerHandle handle = NULL;
  CHECK(ovFileTrackerCreate(&handle, OV_API_FILE_TRACK_MODE_ALL_FRAMES, name, out, 0, NULL, &fov, NULL, NULL) ==
        OV_API_RC_OK);
  /* A healthy movie of this size completes in about a second; a run that waits for the
     frames its index promised gives up on them only after 10 s. The budget lies between,
     with room for a loaded machine. */
  int32_t complete = 0;
  CHECK(ovFileTrackerWaitComplete(handle, 8000, &complete) == OV_API_RC_OK);
  CHECK(complete == 1);
  CHECK(ovFileTrackerDestroy(&handle) == OV_API_RC_OK);
  ovStringDestroy(&name);
  ovStringDestroy(&out);
}

int main(int argc, char** argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: %s CASE [MOVIE]\n", argv[0]);
    return 2;
  }
  const char* what = argv[1];
  const char* movie_path = argc > 2 ? argv[2] : "";
  CHECK(ovAPIInit() == OV_API_RC_OK);
  if (strcmp(what, "unregister-inside") == 0)
    unregisterInside();
  else if (strcmp(what, "quit-inside") == 0)
    quitInside();
  else if (strcmp(what, "replace-inside") == 0)
    replaceInside();
  else if (strcmp(what, "wait-inside-unregister") == 0)
    waitInside(movie_path, waitsForTheTracker, 0);
  else if (strcmp(what, "wait-inside-stop") == 0)
    waitInside(movie_path, waitsForTheTracker, 1);
  else if (strcmp(what, "file-track-inside") == 0)
    waitInside(movie_path, tracksAMovie, 0);
  else if (strcmp(what, "record-copies") == 0)
    copiesOfRecords();
  else if (strcmp(what, "logging-again") == 0)
    loggingRegistersItselfAgain();
  else if (strcmp(what, "damaged-movie") == 0)
    damagedMovie(movie_path);
  else {
    fprintf(stderr, "unknown case %s\n", what);
    return 2;
  }
  CHECK(ovAPIQuit() == OV_API_RC_OK);
  return failures == 0 ? 0 : 1;
}
