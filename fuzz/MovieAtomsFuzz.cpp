// Feeds arbitrary bytes, in memory and without the media layer, to our own
// reading of a movie file: the atom tree, the sample table of every trak
// with the searches the reader makes of it, and the 'OVtc' chain items.
// Any input must end in a result or the readers' errors (AtomError, the
// item's and the chains' LoadException): never a crash, a hang, an overrun
// or an allocation beyond what the bytes prove.
//
// Seeds: MovieAtomsSeeds/ (raw, MJPEG and sound movies, one with chains).

#include "posekit/foundation/InternalException.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using namespace platform::movie;

void exercise(const TrackTable& t)
{
  const std::int64_t n = t.sampleCount();
  if (!t.isVideo() || n == 0)
    return;
  // Every answer must name a sample of the table.
  const std::int64_t probes[] = {-1, 0, 1, t.lastDisplayTime(), t.mediaDuration(),
                                 t.decodeTime(n - 1), t.displayTime(n / 2)};
  for (const std::int64_t p : probes) {
    const std::int64_t shown = t.sampleShownAt(p);
    const std::int64_t decoding = t.sampleAtDecodeTime(p);
    if (shown < 0 || shown >= n || decoding >= n || (p >= 0 && decoding < 0))
      std::abort();
    const std::optional<std::int64_t> next = t.nextDisplayTime(p);
    if (next && *next <= p)
      std::abort();
  }
  for (const std::int64_t s : {std::int64_t{0}, n / 2, n - 1}) {
    const std::int64_t sync = t.syncSampleAtOrBefore(s);
    if (sync < 0 || sync > s)
      std::abort();
    (void)t.sampleDuration(s);
  }
}

void loadChains(const Atom& trak)
{
  ov::image::io::movie::QuickTimeTransformChainContainer chains;
  try {
    chains.load(trak);
  } catch (const ov::exception::InternalException&) {
    return;
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(chains.size(), 4); ++i) {
    try {
      (void)chains.at(static_cast<int>(i));
    } catch (const ov::exception::InternalException&) {
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes as one item.
  {
    ov::image::io::movie::QuickTimeTransformChainContainer chains;
    try {
      chains.loadItem(data, size);
      if (chains.itemBytes().size() > size + 3)
        std::abort(); // padding added to a short last record at most
    } catch (const ov::exception::InternalException&) {
    }
  }
  // The bytes as a file.
  try {
    const MemoryByteSource source(data, size);
    const Atom moov = readMovieAtom(source);
    // Written back and read again, a tree stays the same.
    std::vector<std::uint8_t> written;
    appendAtom(moov, written);
    const std::vector<Atom> again = parseAtoms(written.data(), written.size());
    std::vector<std::uint8_t> rewritten;
    for (const Atom& a : again)
      appendAtom(a, rewritten);
    if (rewritten != written)
      std::abort();
    int number = 0;
    for (const Atom& a : moov.children) {
      if (a.type != fourcc("trak"))
        continue;
      ++number;
      loadChains(a);
      try {
        exercise(TrackTable::read(a, source.size(), number));
      } catch (const AtomError&) {
      }
    }
  } catch (const AtomError&) {
  }
  return 0;
}
