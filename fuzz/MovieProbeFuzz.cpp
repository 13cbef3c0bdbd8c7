// Feeds arbitrary bytes, as a file, to what the file camera learns of a movie
// before it plays it: the movie probe (FFmpeg's content detection, demuxer and
// stream-info search) and the video records made of its streams, with their
// frame counts. Any input must end in valid stream records with counts of 0
// or more, or an error text: never a crash, a hang, an overrun, undefined
// arithmetic or an exception.
//
// Seeds: MovieProbeSeeds/ (AVI of MPEG-4, raw BGR and MJPEG with sound, ASF,
// Matroska with and without a rate, MP4 and raw H.264, made with the tests'
// movie writer at 16 x 16 and 3 frames), MovieReaderSeeds/ and MovieAtomsSeeds/.

#include "fuzz/FuzzInputFile.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/videopipe/media/AviFileInfo.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void av_log_set_level(int level);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  av_log_set_level(-8); // quiet: the demuxers' complaints are expected here
  ov::initializeFoundation();
  Debug::setInteractive(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static posekit::fuzz::InputFile input;
  input.write(data, size);
  const DirectShow::Private::AviFileInfo info(QString::fromStdString(input.path()));
  if (info.isValid() && info.numVideoStreams() == 0)
    std::abort();
  for (int i = 0; i < info.numVideoStreams(); ++i) {
    if (!info.videoStream(i).isValid() || info.numFrames(i) < 0)
      std::abort();
    (void)info.isRgb(i);
  }
  return 0;
}
