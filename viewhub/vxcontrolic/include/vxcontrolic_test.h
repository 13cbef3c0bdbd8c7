/* Test access to the display controller stand-in: what it was called with, and
   scripted answers. Thread-safe like the rest of the library. */
#ifndef VXCONTROLIC_TEST_H
#define VXCONTROLIC_TEST_H

#include "vxcontrolic.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How many refreshes the stand-in keeps; older ones are dropped. */
#define VXIC_TEST_REFRESH_CAPACITY 4096

/* One RefreshData call. sequence counts every call of the library (VXICInit,
   VXICClose and RefreshData) from 1 since the last VXTestReset. */
typedef struct VXRefreshRecord {
  uint64_t sequence;
  float xoff;
  float pitch;
  float left;
  float top;
  float right;
  float bottom;
  bool lost;
  int32_t format;
  bool eco;
  int result;
} VXRefreshRecord;

/* The VXICInit and VXICClose calls: how many, and the sequence number of the
   last one (0 while there was none). */
typedef struct VXLifecycleRecord {
  uint64_t init_calls;
  uint64_t last_init_sequence;
  uint64_t close_calls;
  uint64_t last_close_sequence;
} VXLifecycleRecord;

/* Forgets every record and script, and sets the sequence back. The constants
   stay as last read. */
VXIC_EXPORT void VXTestReset(void);
/* Copies up to capacity of the kept refreshes, oldest first, into records
   (which may be null when capacity is 0); answers how many are kept. */
VXIC_EXPORT size_t VXTestRefreshRecords(VXRefreshRecord* records, size_t capacity);
VXIC_EXPORT VXLifecycleRecord VXTestLifecycle(void);
/* The answer of every later VXICInit (0 unless scripted). */
VXIC_EXPORT void VXTestScriptInitResult(int32_t result);
/* The answers of the next count refreshes, in order; after them 0 again. At most
   VXIC_TEST_REFRESH_CAPACITY are kept. */
VXIC_EXPORT void VXTestScriptRefreshResults(const int* results, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* VXCONTROLIC_TEST_H */
