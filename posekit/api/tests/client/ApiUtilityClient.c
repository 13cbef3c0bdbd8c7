/* A C client of the image, string, time and logging families of libposekit40.so.
 * Exits 0 when every check passed; each failed check is printed. */
#include "ClientCheck.h"
#include "posekit/ov_api.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Compiled against the C header, this program first pins record layouts at build time, then drives
   the library at run time, counting failures through CHECK. The two callbacks report through
   file-level counters: images() compares the release count after each step, and main() watches the
   log line count. The log callback stays registered from before ovAPIInit until just before
   ovAPIQuit. */
_Static_assert(sizeof(ovImageInfo) == 72, "ovImageInfo is 72 bytes");
_Static_assert(offsetof(ovImageInfo, format) == 0, "format first");
_Static_assert(offsetof(ovImageInfo, res) == 4, "res at 4");
_Static_assert(offsetof(ovImageInfo, step_bytes) == 12, "step_bytes at 12");
_Static_assert(offsetof(ovImageInfo, plane_addr) == 32, "plane_addr at 32");
_Static_assert(offsetof(ovImageInfo, user_data) == 64, "user_data at 64");
_Static_assert(offsetof(ovTime, usecs) == 8, "usecs at 8");
_Static_assert(sizeof(ovChar16) == 2, "UTF-16 units");

static int releases = 0;
static void *released_user_data = NULL;

static void on_release(ovImageInfo info)
{
  ++releases;
  released_user_data = info.user_data;
}

static int lines = 0;
static int lines_well_formed = 1;

/* The length counts the terminating null, so "ab\n" arrives with length 4 and its newline sits at
   line[length - 2]. One malformed line clears the flag for good; main() reads it at the end. */
static void on_line(void *user_data, const char *line, int32_t length)
{
  ++*(int *)user_data;
  if ((size_t)length != strlen(line) + 1 || line[length - 2] != '\n')
    lines_well_formed = 0;
}

/* With AUTO the library picks the copy mode and writes its choice back into mode. Aligned pixels
   are shared, so the buffer must outlive the image and is released at ovImageDestroy; copied
   pixels are released already during creation. */
static void images(void)
{
  unsigned char *pixels = aligned_alloc(32, 64 * 4);
  memset(pixels, 7, 64 * 4);
  int user = 0;
  ovImageInfo info = greyImageInfo(pixels, 64, 4);
  info.user_data = &user;

  CHECK(ovRegisterImageReleaseCallback(on_release) == OV_API_RC_OK);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_AUTO;
  ovImageHandle image = NULL;
  CHECK(ovImageCreateFromInfo(&info, &mode, &image) == OV_API_RC_OK);
  CHECK(mode == OV_API_IMAGE_MEMORY_SHARE);
  ovImageInfo described;
  CHECK(ovImageGetInfo(image, &described) == OV_API_RC_OK);
  CHECK(described.plane_addr[0] == pixels && described.user_data == &user);
  CHECK(releases == 0);
  CHECK(ovImageDestroy(&image) == OV_API_RC_OK);
  CHECK(releases == 1 && released_user_data == &user && image == NULL);

  /* One byte off alignment forces a copy. The step stays 64, so narrowing the width to 32 keeps
     the last row inside the buffer: it ends at 192 + 1 + 32 = 225 of 256 bytes. */
  info.plane_addr[0] = pixels + 1;
  info.res.w = 32;
  mode = OV_API_IMAGE_MEMORY_AUTO;
  CHECK(ovImageCreateFromInfo(&info, &mode, &image) == OV_API_RC_OK);
  CHECK(mode == OV_API_IMAGE_MEMORY_COPY && releases == 2);
  int32_t valid = 0;
  CHECK(ovImageIsValid(image, &valid) == OV_API_RC_OK && valid == 1);
  CHECK(ovImageDestroy(&image) == OV_API_RC_OK);
  CHECK(ovRegisterImageReleaseCallback(NULL) == OV_API_RC_OK);
  free(pixels);
}

static void strings_and_times(void)
{
  ovStringHandle string = NULL;
  CHECK(ovStringCreate(&string) == OV_API_RC_OK);
  /* Written out as single bytes, 0xE9 survives but 0x20AC does not fit and becomes '?'. */
  const ovChar16 wide[] = {'c', 'a', 'm', 0xE9, 0x20AC};
  CHECK(ovStringReadBufferW(string, wide, 5) == OV_API_RC_OK);
  int32_t length = 0;
  CHECK(ovStringLength(string, &length) == OV_API_RC_OK && length == 5);
  char text[32];
  CHECK(ovStringWriteBuffer(string, text, sizeof text) == OV_API_RC_OK);
  CHECK(strcmp(text, "cam\xE9?") == 0);

  /* The microseconds carry: 600000 + 400005 = 1000005 leaves 5 and adds a second, giving 3600 + 61
     + 1 = 3662, printed as 1:01:02. */
  ovTime a = {3600, 600000}, b = {61, 400005}, sum;
  CHECK(ovTimeAdd(&a, &b, &sum) == OV_API_RC_OK && sum.secs == 3662 && sum.usecs == 5);
  CHECK(ovTimeToString(&sum, string) == OV_API_RC_OK);
  CHECK(ovStringWriteBuffer(string, text, sizeof text) == OV_API_RC_OK);
  CHECK(strcmp(text, "1:01:02:000005") == 0);
  double secs = 0;
  /* Both fields take the sign, -2 and -250000, rather than -3 and 750000. A quarter is exact in
     binary, so the round trip can be compared with ==. */
  CHECK(ovTimeSetSecs(-2.25, &a) == OV_API_RC_OK && a.secs == -2 && a.usecs == -250000);
  CHECK(ovTimeGetSecs(&a, &secs) == OV_API_RC_OK && secs == -2.25);
  CHECK(ovStringDestroy(&string) == OV_API_RC_OK && string == NULL);
}

int main(void)
{
  /* The logging callback works before ovAPIInit and receives its lines. */
  int32_t enabled = -1;
  CHECK(ovLoggingGetFileOutputEnable(&enabled) == OV_API_RC_OK && enabled == 0);
  CHECK(ovLoggingRegisterCallback(&lines, on_line) == OV_API_RC_OK);
  CHECK(ovAPIInit() == OV_API_RC_OK);
  CHECK(lines > 0);

  images();
  strings_and_times();

  /* A rejected null handle must log exactly one line, hence the snapshot just before the call. */
  const int before = lines;
  ovStringHandle unknown = NULL;
  CHECK(ovStringClear(unknown) == OV_API_RC_INVALID_ARGUMENT);
  CHECK(lines == before + 1 && lines_well_formed);
  CHECK(ovLoggingRegisterCallback(NULL, NULL) == OV_API_RC_OK);

  CHECK(ovAPIQuit() == OV_API_RC_OK);
  return failures == 0 ? 0 : 1;
}
