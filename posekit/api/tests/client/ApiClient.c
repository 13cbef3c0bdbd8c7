/* A client of libposekit40.so, as a C program would use the interface.
 * Usage: pk_api_c_client <scratch file for standard error>
 * Exits 0 when every check passed; each failed check is printed. */
#define _POSIX_C_SOURCE 200809L

#include "posekit/ov_api.h"

#include <fpu_control.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

_Static_assert(sizeof(ovImageInfo) == 72, "ovImageInfo is 72 bytes on x86-64");
_Static_assert(sizeof(ovTime) == 16, "ovTime is 16 bytes");
_Static_assert(sizeof(ovSize2i) == 8, "ovSize2i is 8 bytes");
_Static_assert(OV_API_RC_PUSH_FAILED == -17, "push failed is -17");

#include "ClientCheck.h"

/* Runs ovAPIProcessEvents with standard error going to the file; gives its code and
 * leaves what it wrote in text. */
static ovReturnCode processEventsCapturingStderr(const char* file, char* text, size_t size)
{
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  FILE* capture = fopen(file, "w+");
  if (saved < 0 || !capture)
    return 1;
  dup2(fileno(capture), STDERR_FILENO);
  const ovReturnCode rc = ovAPIProcessEvents();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  rewind(capture);
  const size_t got = fread(text, 1, size - 1, capture);
  text[got] = '\0';
  fclose(capture);
  return rc;
}

int main(int argc, char** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s <scratch file>\n", argv[0]);
    return 2;
  }

  int major = -1, minor = -1, maintenance = -1;
  CHECK(ovAPIVersion(&major, &minor, &maintenance) == OV_API_RC_OK);
  CHECK(major == 4 && minor == 0 && maintenance == 0);

  CHECK(ovAPIInit() == OV_API_RC_OK);
  CHECK(ovAPIInit() == OV_API_RC_OK);

  CHECK(ovAPIInternalQtGuiDisable() == OV_API_RC_NOT_POSSIBLE);
  CHECK(ovAPIInternalQtGuiIsDisabled() == 0);

  /* The caller's x87 precision (24 bits here) is its own again after a call. */
  fpu_control_t before, after;
  _FPU_GETCW(before);
  const fpu_control_t single = (fpu_control_t)((before & ~_FPU_EXTENDED) | _FPU_SINGLE);
  _FPU_SETCW(single);
  CHECK(ovAPIProcessEvents() == OV_API_RC_OK);
  _FPU_GETCW(after);
  _FPU_SETCW(before);
  CHECK(after == single);

  CHECK(sizeof(ovImageInfo) == 72 && sizeof(ovTime) == 16 && sizeof(ovSize2i) == 8);

  CHECK(ovAPIQuit() == OV_API_RC_OK);
  char text[256];
  CHECK(processEventsCapturingStderr(argv[1], text, sizeof text) == OV_API_RC_NOT_INITIALIZED);
  CHECK(strcmp(text, "WARNING - API is not initialized.\n") == 0);

  return failures == 0 ? 0 : 1;
}
