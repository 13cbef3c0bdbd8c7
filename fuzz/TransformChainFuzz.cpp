// Feeds arbitrary bytes to the reader of the chain's binary form, as PNG
// chunks and movie user data hand it over. Any input must end in a chain or
// the reader's LoadException (also through the factory): never a crash, a
// deep recursion, an overrun, a huge allocation or another exception; a chain
// that was read must be written and read back equal. Inputs that once broke
// this are kept in posekit/image/tests/fuzz-regressions.
//
// Seeds: TransformChainSeeds/ (an empty chain, a chain with lens parameters,
// pose and homographies, lists nested in lists).

#include "posekit/foundation/LoggingTesting.h"
#include "posekit/image/tests/ChainBytesCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The factory logs every member it cannot read.
  static ov::debug::log::testing::ScopedLoggingLevel quiet(-1);
  const std::string failure = posekit::test::checkChainBytes({data, data + size});
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
