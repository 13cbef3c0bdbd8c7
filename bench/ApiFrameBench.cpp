// The cost of the C interface's call frame, which every exported call (and so
// every pushed frame) passes through: budget 0.5 us per call on one core.
#include "posekit/api/ApiFrame.h"
#include "posekit/ov_api.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

#include <fpu_control.h>

namespace {

using namespace ov::miravue;

/// The interface marked initialised, as after ovAPIInit, for the run.
struct Initialised {
  Initialised()
  {
    bench_support::pinToOneProcessor();
    setApiInitialized(true);
  }
  ~Initialised() { setApiInitialized(false); }
};

ovReturnCode emptyExport()
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] { return OV_API_RC_OK; });
}

/// Runs the empty export with the caller's x87 precision field at the value.
void runFrom(benchmark::State& state, fpu_control_t precision)
{
  Initialised initialised;
  fpu_control_t word;
  _FPU_GETCW(word);
  const auto caller = static_cast<fpu_control_t>((word & ~_FPU_EXTENDED) | precision);
  _FPU_SETCW(caller);
  for (auto _ : state)
    benchmark::DoNotOptimize(emptyExport());
  _FPU_SETCW(word);
}

// A caller already at 53 bits: the precision guard only reads the control word.
void BM_FullFrameEmptyBody(benchmark::State& state) { runFrom(state, _FPU_DOUBLE); }
BENCHMARK(BM_FullFrameEmptyBody);

// A caller at 64 bits, Linux's default: the guard also sets and restores the word.
void BM_FullFrameEmptyBodyFrom64Bits(benchmark::State& state) { runFrom(state, _FPU_EXTENDED); }
BENCHMARK(BM_FullFrameEmptyBodyFrom64Bits);

// The exported entry with the smallest body of its own, through its symbol.
void BM_ExportedModalLoopPair(benchmark::State& state)
{
  Initialised initialised;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ovAPIEnterModalLoop());
    benchmark::DoNotOptimize(ovAPIExitModalLoop());
  }
}
BENCHMARK(BM_ExportedModalLoopPair);

} // namespace
