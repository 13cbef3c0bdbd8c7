// posekit-findfaces MOVIE [--out FOLDER] [--frames N]: finds the faces in every
// frame of a movie and writes, into FOLDER (the current folder by default),
// frames.txt (one line per frame: number, time, face count, box and confidence
// of each face), faces.png (24 frames spread over the movie, their faces boxed, each
// with its time under it)
// and summary.txt. A progress line runs on the terminal meanwhile. Exit code 0,
// or 1 with a one-line message.
//
// The level-0 face model library is read from the program's own folder or, installed,
// from the library folder beside bin/.
#include "FindFaces.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/LibavLogging.h"

#include "platform/memory/LargeBlocks.h"
#include "platform/movie/LibavMessages.h"

#include <QtGui/QGuiApplication>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv)
{
  using namespace posekit::findfaces;
  // The images of a large movie's frames, made and dropped for each frame, go back to the
  // system instead of staying in the heap.
  platform::memory::mapLargeBlocksApart(std::size_t{1} << 20);
  // FFmpeg's notes on a movie it cannot read go to the log, not before the one-line message.
  platform::movie::sendLibavMessagesTo(&ov::debug::log::logLibavMessage);
  try {
    const Options options = parseArguments(argc, argv);
    // The contact sheet's times are drawn with Qt's fonts; without a display, off screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    ov::initializeFoundation();
    findFaces(options, isatty(fileno(stdout)) ? stdout : nullptr);
  } catch (const FindFacesError& e) {
    std::fprintf(stderr, "posekit-findfaces: %s\n", e.what());
    if (argc < 2)
      std::fprintf(stderr, "%s\n", usage());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "posekit-findfaces: %s\n", oneLine(e).c_str());
    return 1;
  }
  return 0;
}
