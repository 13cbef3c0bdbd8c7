#ifndef POSEKIT_API_CLIENT_CHECK_H
#define POSEKIT_API_CLIENT_CHECK_H
/* The checks of the C client programs: a failed check is printed with its line and counted;
 * the program exits 0 when failures is 0. */

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      fprintf(stdout, "check failed at line %d: %s\n", __LINE__, #condition);             \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

#endif /* POSEKIT_API_CLIENT_CHECK_H */
