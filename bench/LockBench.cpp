// Cost of the uncontended paths that every engine call and frame step takes.
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ReadWriteMutex.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ScopedLockUncontended(benchmark::State& state)
{
  ov::thread::Mutex m;
  for (auto _ : state) {
    // The lock lives for one iteration, so each timing covers both taking and releasing the mutex.
    ov::thread::Lock lock(&m);
    benchmark::DoNotOptimize(&lock);
  }
}
BENCHMARK(BM_ScopedLockUncontended);

void BM_RecursiveRelock(benchmark::State& state)
{
  ov::thread::Mutex m;
  // Held by this thread for the whole loop, so each inner lock is a nested one. A mutex that is
  // not recursive would deadlock here.
  ov::thread::Lock outer(&m);
  for (auto _ : state) {
    ov::thread::Lock inner(&m);
    benchmark::DoNotOptimize(&inner);
  }
}
BENCHMARK(BM_RecursiveRelock);

void BM_ReadLockUncontended(benchmark::State& state)
{
  ov::thread::ReadWriteMutex m;
  for (auto _ : state) {
    ov::thread::ReadLock lock(m);
    benchmark::DoNotOptimize(&lock);
  }
}
BENCHMARK(BM_ReadLockUncontended);

} // namespace
