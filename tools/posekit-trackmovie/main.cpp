// posekit-trackmovie MOVIE [--out FOLDER] [--frames N] [--one-core] [--no-display]: tracks the
// head through a movie with the library's offline file tracker, through the C interface
// alone, and writes into FOLDER (the current folder by default) the tracker's Logfiles and
// recorded display "<movie name>(Tracked).wmv" (not with --no-display), and its own pose.csv
// (the pose of every frame), pose.png (the pose over time) and summary.txt. A progress line
// runs on the terminal meanwhile. With --frames N only the first N frames are tracked. With
// --one-core the process runs on one processor and the library's loops on one thread. Exit
// code 0, or 1 with a one-line message.
#include "TrackMovie.h"

#include <QtWidgets/QApplication>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

/// One processor for the process and every thread it makes (the one it runs on, so that
/// programs started together do not all share the first), and one thread for the library's
/// loops, which the library reads from the environment when it is initialised.
void keepToOneCore()
{
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1) {
    int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
      for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {
      }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
      std::fprintf(stderr, "posekit-trackmovie: warning: cannot keep to one processor: %s\n",
                   std::strerror(errno));
  }
  setenv("OMP_NUM_THREADS", "1", 1);
  setenv("OMP_THREAD_LIMIT", "1", 1);
}

/// The library's debugging level, at which auto-initialisation logs why it refuses each face
/// (counted in summary.txt), unless the caller chose a level. The library reads the level when
/// it is loaded; answers whether the environment had to change.
bool logRefusals()
{
  if (std::getenv("OV_LOGGING_LEVEL"))
    return false;
  setenv("OV_LOGGING_LEVEL", "3", 1);
  return true;
}

/// Starts the program again with the environment it now has.
void restart(char** argv)
{
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "posekit-trackmovie: warning: cannot start again with its environment: %s\n",
               std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
  using namespace posekit::trackmovie;
  try {
    const Options options = parseArguments(argc, argv);
    if (options.oneCore)
      keepToOneCore();
    if (logRefusals())
      restart(argv);
    // Blocks of 1 MiB and more (the images of a large movie's frames, made and dropped for
    // each frame) are mapped on their own and go back to the system when freed; glibc would
    // otherwise keep them in heaps that do not shrink.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The file tracker makes its display on the main thread, recorded but never shown;
    // without a display, off screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    run(options, isatty(fileno(stdout)) ? stdout : nullptr);
  } catch (const TrackMovieError& e) {
    std::fprintf(stderr, "posekit-trackmovie: %s\n", e.what());
    if (argc < 2)
      std::fprintf(stderr, "%s\n", usage());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "posekit-trackmovie: %s\n", e.what());
    return 1;
  }
  return 0;
}
