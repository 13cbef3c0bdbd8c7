#pragma once
// Pins the whole process to processor 0, so that every thread of a benchmark shares one
// core and the figures do not depend on how many cores the machine has.

#include <sched.h>

namespace bench_support {

inline void pinToOneProcessor()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

} // namespace bench_support
