/* A client of libposekit40.so's camera functions, as a C program would use them: what needs
 * no image or string handle of its own.
 * Exits 0 when every check passed; each failed check is printed. */
#define _POSIX_C_SOURCE 200809L

#include "posekit/ov_api.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

/* Drives the camera functions of the C interface in one process, with main fixing the order: calls
   before initialisation, then the check functions, then a shut-down and a second initialisation.
   The check functions need the interface to be up, and those that make cameras destroy them again.
   Failed checks add up in failures, which decides the exit code. The assertions pin the record
   sizes, so a changed layout stops the build. */
_Static_assert(sizeof(ovCameraLensParams) == 88, "ten doubles and a size");
/* 8 + 4 + 4 + 4 bytes leave no room for padding, which is what lets whole formats be compared with
   memcmp below. */
_Static_assert(sizeof(ovCameraVideoFormat) == 20, "size, code, rate and flag");
/* Three pointers of 8 bytes each, so this holds on 64-bit targets only. */
_Static_assert(sizeof(ovCameraSettings) == 24, "three pointers");
_Static_assert(sizeof(ovCameraInfo) == 48, "a list entry");
_Static_assert(sizeof(ovCameraInfoList) == 24, "a list");
_Static_assert(sizeof(ovCameraVideoFrame) == 32, "a pushed frame");
_Static_assert(OV_API_CAMERA_NUM_TYPES == 4, "four camera types");

#include "ClientCheck.h"

/* Hands the code back through its argument, so that the check itself runs on the main thread after
   the join. */
static void* registerOnAnotherThread(void* result)
{
  *(ovReturnCode*)result = ovCameraRegisterType(OV_API_CAMERA_TYPE_FILE);
  return NULL;
}

static void checkTypeRegistration(void)
{
  CHECK(ovCameraRegisterType(OV_API_CAMERA_TYPE_IMAGE_PUSH) == OV_API_RC_OK);
  /* The count of types, 4, is one past the last type and is refused like the negative value. */
  CHECK(ovCameraRegisterType(OV_API_CAMERA_NUM_TYPES) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraRegisterType(-1) == OV_API_RC_INVALID_ARGUMENT);
  ovReturnCode fromThread = 0;
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, registerOnAnotherThread, &fromThread) == 0);
  pthread_join(thread, NULL);
  /* Registration away from the main thread is refused with a code of its own, not as a bad
     argument. fromThread may be read only after the join. */
  CHECK(fromThread == OV_API_RC_NOT_POSSIBLE);
}

static void checkEmptyList(void)
{
  ovCameraInfoList list;
  memset(&list, 0, sizeof list);
  /* Image push is the only type registered by now and adds no entry. An empty list has a null info
     pointer, and destroying it is still accepted. */
  CHECK(ovCameraCreateInfoList(&list) == OV_API_RC_OK);
  CHECK(list.num_cameras == 0 && list.info == NULL);
  CHECK(ovCameraDestroyInfoList(&list) == OV_API_RC_OK);
}

static void checkImagePushCreation(void)
{
  const int32_t zero = 0;
  ovCameraSettings noFov;
  memset(&noFov, 0, sizeof noFov);
  /* The angle is passed by pointer, so this asks for 0 degrees, which differs from leaving the
     pointer null. */
  noFov.approx_fov_deg = &zero;
  /* Each row departs from an acceptable call in one respect, so a failure points at one rule: the
     image code, a FIFO of 0, a width of 0, an odd width for YUY2 and for I420, an odd height for
     I420, a frame rate of 0, and a view angle of 0. */
  const struct
  {
    ovCameraVideoFormat format;
    int fifo;
    const ovCameraSettings* settings;
  } refused[] = {
      {{{640, 480}, 31, 30.0f, 0}, 2, NULL},
      {{{640, 480}, OV_API_IMAGECODE_GRAY_8U, 30.0f, 0}, 0, NULL},
      {{{0, 480}, OV_API_IMAGECODE_GRAY_8U, 30.0f, 0}, 2, NULL},
      {{{641, 480}, OV_API_IMAGECODE_YUY2, 30.0f, 0}, 2, NULL},
      {{{641, 480}, OV_API_IMAGECODE_I420, 30.0f, 0}, 2, NULL},
      {{{640, 481}, OV_API_IMAGECODE_I420, 30.0f, 0}, 2, NULL},
      {{{640, 480}, OV_API_IMAGECODE_GRAY_8U, 0.0f, 0}, 2, NULL},
      {{{640, 480}, OV_API_IMAGECODE_GRAY_8U, 30.0f, 0}, 2, &noFov},
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    ovCameraHandle handle = NULL;
    CHECK(ovCameraCreateImagePush(&refused[i].format, refused[i].fifo, refused[i].settings,
                                  &handle) == OV_API_RC_INVALID_ARGUMENT);
    CHECK(handle == NULL);
  }
  ovCameraHandle handle = NULL;
  CHECK(ovCameraCreateImagePush(NULL, 2, NULL, &handle) == OV_API_RC_INVALID_ARGUMENT);

  /* YUY2 halves its colour only across the width, so the odd height of 481 is fine there, while
     I420 halves both directions and needs both sizes even. */
  const ovCameraVideoFormat accepted[] = {
      {{640, 481}, OV_API_IMAGECODE_YUY2, 30.0f, 0},
      {{640, 480}, OV_API_IMAGECODE_I420, 15.0f, 0},
      {{320, 240}, OV_API_IMAGECODE_BGR_24U, 60.0f, 1},
  };
  for (size_t i = 0; i < sizeof accepted / sizeof accepted[0]; ++i) {
    handle = NULL;
    CHECK(ovCameraCreateImagePush(&accepted[i], 2, NULL, &handle) == OV_API_RC_OK);
    ovCameraVideoFormat current;
    CHECK(ovCameraGetCurrentFormat(handle, &current) == OV_API_RC_OK);
    /* The camera must report the format exactly as it was given, the flag of the third row
       included. */
    CHECK(memcmp(&current, &accepted[i], sizeof current) == 0);
    CHECK(ovCameraDestroy(&handle) == OV_API_RC_OK && handle == NULL);
  }
}

static void checkLensParameters(void)
{
  /* The focal length in pixels is w / (2 * tan(angle / 2)) with a negative sign. For 90 degrees
     and a width of 640 that is 320 / tan(45) = 320, expected as -320. The first three rows must
     match exactly; the two extreme angles are given rounded and so carry a tolerance. */
  const struct
  {
    int32_t degrees;
    int32_t w, h;
    double focal;
    double tolerance;
  } table[] = {
      {90, 640, 480, -320.0, 0.0},
      {55, 640, 480, -614.7142944335938, 0.0},
      {60, 1280, 960, -1108.5125732421875, 0.0},
      {179, 640, 480, -2.79, 0.005},
      {1, 640, 480, -36668.37, 0.01},
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    ovCameraLensParams lens;
    ovSize2i res = {table[i].w, table[i].h};
    CHECK(ovCameraLensParamsFromHFOV(table[i].degrees, res, &lens) == OV_API_RC_OK);
    CHECK(fabs(lens.focal_len.x - table[i].focal) <= table[i].tolerance);
    /* The focal length comes from the width alone and serves both axes, so the height affects only
       the principal point and the calibration size. */
    CHECK(lens.focal_len.y == lens.focal_len.x);
    CHECK(lens.principal_point.x == table[i].w / 2.0 && lens.principal_point.y == table[i].h / 2.0);
    CHECK(lens.calib_res.w == table[i].w && lens.calib_res.h == table[i].h);
  }
  ovCameraLensParams kept;
  /* A pattern that no valid result would have shows, by the memcmp after the loop, that a refused
     call leaves the caller's record untouched. */
  memset(&kept, 0x5a, sizeof kept);
  ovCameraLensParams before = kept;
  const ovSize2i sizes[] = {{640, 480}, {640, 480}, {0, 480}, {640, 0}};
  /* Read in step with sizes: 0 and 180 degrees come with a good size, then 90 degrees with a zero
     width and with a zero height. As 1 and 179 passed above, the accepted angles run from 1 to
     179. */
  const int32_t degrees[] = {0, 180, 90, 90};
  for (size_t i = 0; i < 4; ++i)
    CHECK(ovCameraLensParamsFromHFOV(degrees[i], sizes[i], &kept) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(memcmp(&kept, &before, sizeof kept) == 0);

  const ovCameraVideoFormat f = videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, 480, 30.0f);
  ovCameraHandle camera = NULL;
  CHECK(ovCameraCreateImagePush(&f, 2, NULL, &camera) == OV_API_RC_OK);
  ovCameraLensParams lens;
  const ovSize2i res = {640, 480};
  /* A camera created without settings starts with the parameters of a 55 degree view at its own
     resolution, equal to the last bit. */
  CHECK(ovCameraLensParamsFromHFOV(55, res, &lens) == OV_API_RC_OK);
  ovCameraLensParams read;
  CHECK(ovCameraGetLensParams(camera, &read) == OV_API_RC_OK);
  CHECK(memcmp(&read, &lens, sizeof read) == 0);

  CHECK(ovCameraLensParamsFromHFOV(70, res, &lens) == OV_API_RC_OK);
  CHECK(ovCameraSetLensParams(camera, &lens) == OV_API_RC_OK);
  CHECK(ovCameraGetLensParams(camera, &read) == OV_API_RC_OK);
  CHECK(memcmp(&read, &lens, sizeof read) == 0);
  ovCameraLensParams refused = lens;
  refused.principal_point.x = 0.0;
  CHECK(ovCameraSetLensParams(camera, &refused) == OV_API_RC_INVALID_ARGUMENT);
  /* Starting again from the good record leaves the next field as the only bad one. */
  refused = lens;
  /* NaN makes every ordered comparison false, so it needs a check that does not rest on a plain
     range test. */
  refused.k1 = NAN;
  CHECK(ovCameraSetLensParams(camera, &refused) == OV_API_RC_INVALID_ARGUMENT);
  /* A calibration height of 0 is accepted here, although ovCameraLensParamsFromHFOV refuses a
     height of 0. */
  ovCameraLensParams noHeight = lens;
  noHeight.calib_res.h = 0;
  CHECK(ovCameraSetLensParams(camera, &noHeight) == OV_API_RC_OK);
  CHECK(ovCameraDestroy(&camera) == OV_API_RC_OK);
}

static void checkCameraUse(void)
{
  const ovCameraVideoFormat f = videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, 480, 30.0f);
  ovCameraHandle camera = NULL;
  CHECK(ovCameraCreateImagePush(&f, 2, NULL, &camera) == OV_API_RC_OK);
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  CHECK(ovCameraGetType(camera, &type) == OV_API_RC_OK && type == OV_API_CAMERA_TYPE_IMAGE_PUSH);
  int32_t value = -1;
  CHECK(ovCameraIsValid(camera, &value) == OV_API_RC_OK && value == 1);
  /* A null handle is a valid question for ovCameraIsValid, answered with 0; the other getters
     treat it as a bad argument. */
  CHECK(ovCameraIsValid(NULL, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraGetCurrentFormat(NULL, &(ovCameraVideoFormat){{0, 0}, 0, 0.0f, 0}) ==
        OV_API_RC_INVALID_ARGUMENT);

  /* The controls of a camera without device controls. */
  CHECK(ovCameraGetNumExposureModes(camera, &value) == OV_API_RC_OK && value == 1);
  /* With a mode count of 1, index 0 is the only one that can be listed or set. */
  CHECK(ovCameraEnumExposureModes(camera, 0, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraEnumExposureModes(camera, 1, &value) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraSetExposureMode(camera, 0) == OV_API_RC_OK);
  CHECK(ovCameraSetExposureMode(camera, 1) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraGetExposureMode(camera, &value) == OV_API_RC_OK && value == 0);
  /* The range 0 to 100 is enforced even though nothing is adjusted: 50 is accepted, yet the value
     reads back as 0. */
  CHECK(ovCameraSetImageBrightness(camera, 50) == OV_API_RC_OK);
  CHECK(ovCameraGetImageBrightness(camera, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraSetImageBrightness(camera, -1) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraSetImageBrightness(camera, 101) == OV_API_RC_INVALID_ARGUMENT);
  /* Switching on what the camera lacks is refused, while switching it off asks for the state it
     already has. */
  CHECK(ovCameraSetReflectionMinimize(camera, 1) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraSetReflectionMinimize(camera, 0) == OV_API_RC_OK);
  CHECK(ovCameraGetReflectionMinimize(camera, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraHasControlPanel(camera, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraShowControlPanel(camera) == OV_API_RC_OK);
  CHECK(ovCameraEOF(camera, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovCameraPtGreyRestoreMemoryChannel(camera, 0) == OV_API_RC_INVALID_ARGUMENT);

  /* Pushes that need no image. */
  ovCameraVideoFrame frame;
  memset(&frame, 0, sizeof frame);
  CHECK(ovCameraImagePushBlock(camera, -1, &frame, NULL, NULL) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraImagePushBlock(camera, 10, NULL, NULL, NULL) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraImagePush(camera, NULL, NULL, NULL) == OV_API_RC_INVALID_ARGUMENT);
  /* The zeroed frame has a null image handle, which is enough for a refusal on a live camera. */
  CHECK(ovCameraImagePush(camera, &frame, NULL, NULL) == OV_API_RC_INVALID_ARGUMENT);

  /* The frame rate. */
  CHECK(ovCameraImagePushSetFrameRate(camera, 0.0f) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraImagePushSetFrameRate(camera, -2.0f) == OV_API_RC_INVALID_ARGUMENT);
  ovCameraVideoFormat current;
  /* The rate is kept as a whole number: 30.4 reads back as 30, and 25 stays 25. */
  CHECK(ovCameraImagePushSetFrameRate(camera, 30.4f) == OV_API_RC_OK);
  CHECK(ovCameraGetCurrentFormat(camera, &current) == OV_API_RC_OK && current.frame_rate == 30.0f);
  CHECK(ovCameraImagePushSetFrameRate(camera, 25.0f) == OV_API_RC_OK);
  CHECK(ovCameraGetCurrentFormat(camera, &current) == OV_API_RC_OK && current.frame_rate == 25.0f);

  /* Destroying through a copy sets only the copy to null. camera keeps its old value, so the last
     check can show that a stale handle is reported as not valid, without an error. */
  ovCameraHandle destroyed = camera;
  CHECK(ovCameraDestroy(&destroyed) == OV_API_RC_OK && destroyed == NULL);
  CHECK(ovCameraDestroy(&destroyed) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraIsValid(camera, &value) == OV_API_RC_OK && value == 0);
}

int main(void)
{
  /* Before initialisation. */
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  int32_t value = -1;
  ovCameraLensParams lens;
  memset(&lens, 0, sizeof lens);
  ovCameraVideoFrame frame;
  memset(&frame, 0, sizeof frame);
  /* Before initialisation the code depends on the call: the getters for type and lens report the
     null handle, whereas ovCameraIsValid and ovCameraImagePush report the missing initialisation. */
  CHECK(ovCameraGetType(NULL, &type) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraIsValid(NULL, &value) == OV_API_RC_NOT_INITIALIZED);
  CHECK(ovCameraGetLensParams(NULL, &lens) == OV_API_RC_INVALID_ARGUMENT);
  /* The negative time-out is reported as a bad argument even though the interface is not up. */
  CHECK(ovCameraImagePushBlock(NULL, -5, &frame, NULL, NULL) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraImagePush(NULL, &frame, NULL, NULL) == OV_API_RC_NOT_INITIALIZED);

  CHECK(ovAPIInit() == OV_API_RC_OK);
  checkTypeRegistration();
  checkEmptyList();
  checkImagePushCreation();
  checkLensParameters();
  checkCameraUse();

  /* Shut-down forgets every camera. */
  const ovCameraVideoFormat f = videoFormat(OV_API_IMAGECODE_GRAY_8U, 64, 48, 30.0f);
  ovCameraHandle camera = NULL;
  /* This camera is still alive when ovAPIQuit runs, and the variable keeps its old handle for the
     checks that follow. */
  CHECK(ovCameraCreateImagePush(&f, 1, NULL, &camera) == OV_API_RC_OK);
  CHECK(ovAPIQuit() == OV_API_RC_OK);
  CHECK(ovCameraGetType(camera, &type) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(ovCameraIsValid(camera, &value) == OV_API_RC_NOT_INITIALIZED);
  CHECK(ovAPIInit() == OV_API_RC_OK);
  /* A second initialisation does not bring old handles back: the question can be answered again,
     and the answer is 0. */
  CHECK(ovCameraIsValid(camera, &value) == OV_API_RC_OK && value == 0);
  CHECK(ovAPIQuit() == OV_API_RC_OK);

  return failures == 0 ? 0 : 1;
}
