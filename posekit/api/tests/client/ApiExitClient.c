/* A C client of libposekit40.so that returns from main without ovAPIQuit, leaving behind
 * what the case names: an engine never started, a running engine that has tracked frames,
 * a file tracker that is still playing its movie, or a camera alone. The library's own
 * objects must be torn down in order at exit: the program exits 0.
 *
 *   pk_api_c_exit_client CASE [MOVIE] */
#define _POSIX_C_SOURCE 200809L

#include "ClientSession.h"
#include "posekit/ov_api.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: %s CASE [MOVIE]\n", argv[0]);
    return 2;
  }
  const char* what = argv[1];
  CHECK(ovAPIInit() == OV_API_RC_OK);
  Session session;
  if (strcmp(what, "idle-engine") == 0) {
    CHECK(sessionMake(&session) == 0);
  }
  else if (strcmp(what, "running-engine") == 0) {
    CHECK(sessionOpen(&session) == 0);
    CHECK(sessionPush(&session, 0, 5) == OV_API_RC_OK);
    ovEngineData data;
    memset(&data, 0, sizeof data);
    CHECK(awaitFrame(&session, 4, &data));
    /* The record is left filled too. */
  }
  else if (strcmp(what, "file-tracker") == 0 && argc > 2) {
    ovStringHandle movie = sessionText(argv[2]);
    ovStringHandle folder = sessionText("");
    const int32_t fov = 55;
    ovFileTrackerHandle tracker = NULL;
    CHECK(ovFileTrackerCreate(&tracker, OV_API_FILE_TRACK_MODE_REALTIME, movie, folder, 0, NULL, &fov, NULL, NULL) ==
          OV_API_RC_OK);
    int32_t complete = 1;
    CHECK(ovFileTrackerWaitComplete(tracker, 300, &complete) == OV_API_RC_OK && complete == 0);
  }
  else if (strcmp(what, "camera") == 0) {
    ovCameraVideoFormat format = videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240, 30.0f);
    ovCameraHandle camera = NULL;
    CHECK(ovCameraCreateImagePush(&format, 2, NULL, &camera) == OV_API_RC_OK);
  }
  else {
    fprintf(stderr, "unknown case %s\n", what);
    return 2;
  }
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
