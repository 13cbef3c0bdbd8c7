/* A C client that loads libposekit40.so with dlopen, links none of it, makes a running
 * engine that has tracked frames, and then, as the case says:
 *   quit-unload      ovAPIQuit, dlclose, return from main;
 *   unload           dlclose without ovAPIQuit, return from main;
 *   exit             return from main without ovAPIQuit, the library still loaded;
 *   reload           ovAPIQuit, dlclose, then load it again and make an engine again.
 * Every case exits 0: the library's objects go in order whatever the client forgot.
 *
 *   pk_api_c_unload_client LIBRARY CASE */
#define _POSIX_C_SOURCE 200809L

#include "posekit/ov_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      fprintf(stdout, "check failed at line %d: %s\n", __LINE__, #condition);             \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

/* The functions the client uses, looked up in the loaded library. */
typedef struct Library {
  void* handle;
  ovReturnCode (*init)(void);
  ovReturnCode (*quit)(void);
  ovReturnCode (*createImagePush)(const ovCameraVideoFormat*, int, const ovCameraSettings*, ovCameraHandle*);
  ovReturnCode (*createEngine)(ovEngineType, ovCameraHandle, ovEngineHandle*);
  ovReturnCode (*setRealtime)(ovEngineHandle, int32_t);
  ovReturnCode (*start)(ovEngineHandle);
  ovReturnCode (*imageCreate)(const ovImageInfo*, ovImageMemoryCopyMode*, ovImageHandle*);
  ovReturnCode (*imageDestroy)(ovImageHandle*);
  ovReturnCode (*push)(ovCameraHandle, int, const ovCameraVideoFrame*, const ovCameraLensParams*, const ovTime*);
  ovReturnCode (*waitNext)(ovEngineHandle, ovEngineData*, int32_t);
  ovReturnCode (*dataDestroy)(ovEngineData*);
} Library;

static void* symbol(void* handle, const char* name)
{
  void* found = dlsym(handle, name);
  if (!found)
    fprintf(stdout, "no symbol %s: %s\n", name, dlerror());
  return found;
}

/* POSIX lets a function pointer be carried in a void pointer. */
#define LOOK_UP(library, field, name) memcpy(&(library)->field, &(void*){symbol((library)->handle, name)}, sizeof(void*))

static int load(Library* library, const char* path)
{
  memset(library, 0, sizeof *library);
  library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library->handle) {
    fprintf(stdout, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  LOOK_UP(library, init, "ovAPIInit");
  LOOK_UP(library, quit, "ovAPIQuit");
  LOOK_UP(library, createImagePush, "ovCameraCreateImagePush");
  LOOK_UP(library, createEngine, "ovEngineCreateWithCamera");
  LOOK_UP(library, setRealtime, "ovHTV2SetRealtimeTracking");
  LOOK_UP(library, start, "ovEngineStart");
  LOOK_UP(library, imageCreate, "ovImageCreateFromInfo");
  LOOK_UP(library, imageDestroy, "ovImageDestroy");
  LOOK_UP(library, push, "ovCameraImagePushBlock");
  LOOK_UP(library, waitNext, "ovEngineDataWaitNext");
  LOOK_UP(library, dataDestroy, "ovEngineDataDestroy");
  return library->init && library->quit && library->createImagePush && library->createEngine &&
                 library->setRealtime && library->start && library->imageCreate && library->imageDestroy &&
                 library->push && library->waitNext && library->dataDestroy
             ? 0
             : 1;
}

/* The interface up, a running engine on an image-push camera, five frames tracked. */
static void runEngine(Library* library)
{
  CHECK(library->init() == OV_API_RC_OK);
  ovCameraVideoFormat format;
  memset(&format, 0, sizeof format);
  format.res.w = 320;
  format.res.h = 240;
  format.format = OV_API_IMAGECODE_GRAY_8U;
  format.frame_rate = 30.0f;
  ovCameraHandle camera = NULL;
  ovEngineHandle engine = NULL;
  CHECK(library->createImagePush(&format, 2, NULL, &camera) == OV_API_RC_OK);
  CHECK(library->createEngine(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine) == OV_API_RC_OK);
  CHECK(library->setRealtime(engine, 0) == OV_API_RC_OK);
  CHECK(library->start(engine) == OV_API_RC_OK);
  static unsigned char pixels[320 * 240];
  for (int n = 0; n < 5; ++n) {
    memset(pixels, 40 * n, sizeof pixels);
    ovImageInfo info;
    memset(&info, 0, sizeof info);
    info.format = OV_API_IMAGECODE_GRAY_8U;
    info.res.w = 320;
    info.res.h = 240;
    info.step_bytes[0] = 320;
    info.plane_addr[0] = pixels;
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
    ovCameraVideoFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.frame_num = n;
    CHECK(library->imageCreate(&info, &mode, &frame.image) == OV_API_RC_OK);
    CHECK(library->push(camera, 2000, &frame, NULL, NULL) == OV_API_RC_OK);
    library->imageDestroy(&frame.image);
  }
  /* The last frame has come through the engine. */
  ovEngineData data;
  memset(&data, 0, sizeof data);
  int tracked = 0;
  for (int step = 0; step < 1000 && !tracked; ++step) {
    tracked = library->waitNext(engine, &data, 0) == OV_API_RC_OK && data.video_frame.frame_num == 4;
    if (!tracked)
      nanosleep(&(struct timespec){0, 10000000L}, NULL);
  }
  CHECK(tracked);
  CHECK(library->dataDestroy(&data) == OV_API_RC_OK);
}

int main(int argc, char** argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY CASE\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const char* what = argv[2];
  Library library;
  if (load(&library, path))
    return 1;
  runEngine(&library);
  if (strcmp(what, "quit-unload") == 0) {
    CHECK(library.quit() == OV_API_RC_OK);
    CHECK(dlclose(library.handle) == 0);
  }
  else if (strcmp(what, "unload") == 0) {
    CHECK(dlclose(library.handle) == 0);
  }
  else if (strcmp(what, "exit") == 0) {
    /* Nothing more: the process ends with the library loaded and the interface up. */
  }
  else if (strcmp(what, "reload") == 0) {
    CHECK(library.quit() == OV_API_RC_OK);
    CHECK(dlclose(library.handle) == 0);
    if (load(&library, path))
      return 1;
    runEngine(&library);
    CHECK(library.quit() == OV_API_RC_OK);
    CHECK(dlclose(library.handle) == 0);
  }
  else {
    fprintf(stderr, "unknown case %s\n", what);
    return 2;
  }
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
