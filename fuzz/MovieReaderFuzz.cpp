// Feeds arbitrary bytes, written to a file, to the whole movie reader: our
// atoms and sample tables, FFmpeg's demuxer and decoders under them, and the
// reader facade over both. Each input is opened, every frame of every video
// track is read, then a seek and a rewind are made. Any input must end in
// frames or the library's own errors (an InternalException: the facade's
// LoadException and what the others pass): never another exception, a
// crash, a hang, an overrun or an allocation beyond what the bytes prove.
//
// Seeds: MovieReaderSeeds/ (the movies of the reader's tests, the movies the
// tests refuse) and MovieAtomsSeeds/.

#include "fuzz/FuzzInputFile.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/imagetransform/MovieReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" void av_log_set_level(int level);

namespace {

// A frame count no seed reaches: a hostile table must not keep the target busy for ever.
constexpr int kMaxFramesPerTrack = 256;

// The input, in a memory file: a folder under /tmp would outlive the run.
posekit::fuzz::InputFile& inputFile()
{
  static posekit::fuzz::InputFile file;
  return file;
}

void readAll(ov::image::io::movie::Reader& reader)
{
  for (int track = 0; track < reader.numTracks(); ++track) {
    try {
      (void)reader.trackInfo(track);
      (void)reader.trackDuration(track);
      for (int k = 0; k < kMaxFramesPerTrack && reader.nextFrame(track); ++k)
        (void)reader.frameIndex(track);
      (void)reader.seekFrame(track, 1);
      (void)reader.nextFrame(track);
      (void)reader.rewind(track);
      (void)reader.nextFrame(track);
      (void)reader.eof(track);
    } catch (const ov::exception::InternalException&) {
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  av_log_set_level(-8); // quiet: the demuxer's and decoders' complaints are expected here
  ov::image::io::movie::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  posekit::fuzz::InputFile& file = inputFile();
  file.write(data, size);
  try {
    ov::image::io::movie::Reader reader(file.path().c_str());
    readAll(reader);
  } catch (const ov::exception::InternalException&) {
  }
  return 0;
}
