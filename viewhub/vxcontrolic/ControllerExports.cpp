// The exports of the display controller stand-in: the constants read at
// VXICInit, and a record of every call for the tests.

#include "vxcontrolic.h"
#include "vxcontrolic_test.h"

#include "viewhub/vxcontrolic/ControllerConfig.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace {

using viewhub::vxcontrolic::ControllerConstants;

// The process-wide state behind the exports; mutex guards all the other fields. Inits, closes and
// refreshes draw their numbers from the one sequence counter, so a test can compare their order:
// an init, a refresh and a close after a reset get 1, 2 and 3. Since the counter is raised before
// use, a sequence of 0 in the lifecycle record means that no such call has happened yet.
struct ControllerState
{
  std::mutex mutex;
  ControllerConstants constants;
  uint64_t sequence = 0;
  VXLifecycleRecord lifecycle{};
  int32_t initResult = 0;
  // The refreshes, a ring of the last VXIC_TEST_REFRESH_CAPACITY.
  std::array<VXRefreshRecord, VXIC_TEST_REFRESH_CAPACITY> refreshes{};
  std::size_t refreshCount = 0; // kept, at most the capacity
  std::size_t refreshNext = 0;  // where the next one goes
  // The scripted refresh answers, consumed from scriptNext.
  std::array<int, VXIC_TEST_REFRESH_CAPACITY> script{};
  std::size_t scriptCount = 0;
  std::size_t scriptNext = 0;
};

// Built on the first call from any export; the language makes that first construction thread-safe.
ControllerState& state()
{
  static ControllerState s;
  return s;
}

// Copies one constant out under the lock, so a getter cannot race with VXICInit replacing the set.
// Before the first VXICInit it answers the defaults.
template <typename T> T constant(T ControllerConstants::*member)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  return s.constants.*member;
}

} // namespace

extern "C" {

int32_t VXICInit(void)
{
  // Read outside the lock: the file system may be slow.
  ControllerConstants constants = viewhub::vxcontrolic::readControllerConstants();
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  // The whole set is replaced, so a key since removed from the file goes back to its default. This
  // and the counting happen even when a failing initResult is scripted.
  s.constants = constants;
  ++s.lifecycle.init_calls;
  s.lifecycle.last_init_sequence = ++s.sequence;
  return s.initResult;
}

// Only records the call: the constants and the refresh records stay readable afterwards.
int32_t VXICClose(void)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  ++s.lifecycle.close_calls;
  s.lifecycle.last_close_sequence = ++s.sequence;
  return 0;
}

int VXGetVersion(void)
{
  return constant(&ControllerConstants::version);
}
float VXGetF(void)
{
  return constant(&ControllerConstants::f);
}
float VXGetA(void)
{
  return constant(&ControllerConstants::a);
}
float VXGetCot(void)
{
  return constant(&ControllerConstants::cot);
}
float VXGetT0(void)
{
  return constant(&ControllerConstants::t0);
}
float VXGetXoff(void)
{
  return constant(&ControllerConstants::xoff);
}
float VXGetPitch(void)
{
  return constant(&ControllerConstants::pitch);
}
float VXGetXoffAdd(void)
{
  return constant(&ControllerConstants::xoffAdd);
}
int VXGetViewNum(void)
{
  return constant(&ControllerConstants::viewNum);
}
double VXGetRangeMin(void)
{
  return constant(&ControllerConstants::rangeMin);
}
double VXGetRangeMax(void)
{
  return constant(&ControllerConstants::rangeMax);
}
double VXGetPrediction(void)
{
  return constant(&ControllerConstants::prediction);
}
double VXGetFx(void)
{
  return constant(&ControllerConstants::fx);
}
double VXGetFy(void)
{
  return constant(&ControllerConstants::fy);
}
double VXGetPx(void)
{
  return constant(&ControllerConstants::px);
}
double VXGetPy(void)
{
  return constant(&ControllerConstants::py);
}
double VXGetSkew(void)
{
  return constant(&ControllerConstants::skew);
}
double VXGetK1(void)
{
  return constant(&ControllerConstants::k1);
}
double VXGetResw(void)
{
  return constant(&ControllerConstants::resw);
}
double VXGetResh(void)
{
  return constant(&ControllerConstants::resh);
}

// Takes the next scripted answer, or 0 once the script is used up, and stores it with the
// arguments in the ring. When the ring is full, the slot at refreshNext holds the oldest record,
// which is overwritten.
int RefreshData(float xoff, float pitch, float left, float top, float right, float bottom,
                bool lost, int32_t format, bool eco)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  int result = 0;
  if (s.scriptNext < s.scriptCount)
    result = s.script[s.scriptNext++];
  VXRefreshRecord& r = s.refreshes[s.refreshNext];
  r = VXRefreshRecord{++s.sequence, xoff, pitch,  left, top,   right,
                      bottom,       lost, format, eco,  result};
  s.refreshNext = (s.refreshNext + 1) % s.refreshes.size();
  s.refreshCount = std::min(s.refreshCount + 1, s.refreshes.size());
  // Printed while the lock is held, so the lines come out in sequence order.
  if (s.constants.log) {
    std::fprintf(stderr,
                 "vxcontrolic: refresh %llu xoff %.4f pitch %.4f window %.0f %.0f %.0f %.0f "
                 "lost %d format %d eco %d -> %d\n",
                 static_cast<unsigned long long>(r.sequence), static_cast<double>(xoff),
                 static_cast<double>(pitch), static_cast<double>(left), static_cast<double>(top),
                 static_cast<double>(right), static_cast<double>(bottom), lost ? 1 : 0,
                 static_cast<int>(format), eco ? 1 : 0, result);
  }
  return result;
}

// Keeps the constants of the last VXICInit. The old ring and script entries stay in memory, but
// with their counts at 0 nothing reads them.
void VXTestReset(void)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  s.sequence = 0;
  s.lifecycle = VXLifecycleRecord{};
  s.initResult = 0;
  s.refreshCount = 0;
  s.refreshNext = 0;
  s.scriptCount = 0;
  s.scriptNext = 0;
}

size_t VXTestRefreshRecords(VXRefreshRecord* records, size_t capacity)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  // The oldest kept record lies refreshCount slots behind refreshNext. Adding the size first keeps
  // the unsigned subtraction from wrapping: with 3 records and refreshNext at 3 this gives 0, and
  // with a full ring it gives refreshNext itself.
  const std::size_t first =
      (s.refreshNext + s.refreshes.size() - s.refreshCount) % s.refreshes.size();
  const std::size_t n = std::min(capacity, s.refreshCount);
  for (std::size_t i = 0; i < n; ++i)
    records[i] = s.refreshes[(first + i) % s.refreshes.size()];
  // The number kept, not the number copied: a smaller capacity receives only the oldest ones, and
  // a capacity of 0 just asks for the count without touching records.
  return s.refreshCount;
}

VXLifecycleRecord VXTestLifecycle(void)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  return s.lifecycle;
}

// Unlike the refresh script this is not used up: each later VXICInit returns it until it is set
// again or reset.
void VXTestScriptInitResult(int32_t result)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  s.initResult = result;
}

// Replaces the whole script, dropping answers not yet consumed. Results beyond the script's
// capacity are ignored, and a count of 0 brings back the plain answer 0.
void VXTestScriptRefreshResults(const int* results, size_t count)
{
  ControllerState& s = state();
  std::lock_guard lock(s.mutex);
  s.scriptCount = std::min(count, s.script.size());
  s.scriptNext = 0;
  std::copy_n(results, s.scriptCount, s.script.begin());
}

} // extern "C"
