#ifndef POSEKIT_API_CLIENT_CHECK_H
#define POSEKIT_API_CLIENT_CHECK_H
/* The checks of the C client programs: a failed check is printed with its line and counted;
 * the program exits 0 when failures is 0. And the records the clients describe their frames
 * with. */

#include "posekit/ov_api.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      fprintf(stdout, "check failed at line %d: %s\n", __LINE__, #condition);             \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

/* A one-plane 8-bit grey image of the client's pixels, rows packed. */
static inline ovImageInfo greyImageInfo(void* pixels, int32_t width, int32_t height)
{
  ovImageInfo info;
  memset(&info, 0, sizeof info);
  info.format = OV_API_IMAGECODE_GRAY_8U;
  info.res.w = width;
  info.res.h = height;
  info.step_bytes[0] = width;
  info.plane_addr[0] = pixels;
  return info;
}

/* A video format of frames of the image code (an ovImageCode), top-down. */
static inline ovCameraVideoFormat videoFormat(int32_t code, int32_t width, int32_t height, float frame_rate)
{
  ovCameraVideoFormat format;
  memset(&format, 0, sizeof format);
  format.res.w = width;
  format.res.h = height;
  format.format = code;
  format.frame_rate = frame_rate;
  return format;
}

#endif /* POSEKIT_API_CLIENT_CHECK_H */
