// Feeds arbitrary bytes, as a file, to the reader of the head search's
// prefill table (a header line, then depth and three angle offsets a record).
// Any input must end in records, one for every four numbers or fewer, or the
// reader's load error: never a crash, a hang or another exception.
//
// Seeds: SearchPrefillSeeds/ (the table the library embeds, and damaged ones).

#include "fuzz/FuzzInputFile.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static posekit::fuzz::InputFile input;
  input.write(data, size);
  using Prefill = HeadTrackerPack::DiscretizedPoseMatrix::SearchPrefill;
  try {
    const Prefill prefill(input.path());
    // A record holds up to four tokens, each of a byte at least and a separator.
    if (prefill.records.size() > (size + 1) / 8 + 1)
      std::abort();
  } catch (const Debug::ProgramError&) {
  }
  return 0;
}
