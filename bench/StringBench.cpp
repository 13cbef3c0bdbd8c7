// Costs of the text type on the paths the library takes most often: copies
// (cheap: no characters copied), empty strings (no allocation) and map-key
// comparison.
#include "posekit/foundation/String.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using ov::string::String;

void copyOfText(benchmark::State& state)
{
  const String source(String(static_cast<int>(state.range(0)), 'x'));
  for (auto _ : state) {
    String copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(copyOfText)->Arg(16)->Arg(4096);

void emptyFromCString(benchmark::State& state)
{
  for (auto _ : state) {
    String empty("");
    benchmark::DoNotOptimize(empty);
  }
}
BENCHMARK(emptyFromCString);

void mapLookup(benchmark::State& state)
{
  std::map<String, int> names;
  for (int i = 0; i < 256; ++i)
    names.emplace(String("thread-") + String::number(i), i);
  const String key("thread-200");
  for (auto _ : state)
    benchmark::DoNotOptimize(names.find(key));
}
BENCHMARK(mapLookup);

} // namespace
