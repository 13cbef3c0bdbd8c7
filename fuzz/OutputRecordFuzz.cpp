// Feeds arbitrary bytes to the output record readers, as .fll files and UDP
// datagrams arrive: records one after another through the factory's status
// form, each record that comes back written as text and serialised again, and
// the accessors of each root record (upgrades of old layouts included) run on
// a copy of it.
// Any input must end in records or status bits (or SerializableError in the
// throwing form): never a crash, an overrun, unbounded recursion or work out
// of proportion to the input.
//
// Seeds: fuzz/OutputRecordSeeds. Inputs that once failed are kept in
// posekit/outputdata/tests/fuzz-regressions and replayed by the tests.

#include "posekit/outputdata/tests/RecordStreamCheck.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::vector<char> bytes(reinterpret_cast<const char*>(data),
                                reinterpret_cast<const char*>(data) + size);
  const std::string fault = posekit::test::checkRecordStream(bytes);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    __builtin_trap();
  }
  return 0;
}
