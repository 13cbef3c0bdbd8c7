// posekit-contactsheet MOVIE OUT.png [--count N]: a contact sheet of N frames (24 by default)
// spread evenly over a movie of any codec FFmpeg decodes, each at half size with its time
// under it, six to a row. Exit code 0, or 1 with a one-line message.
#include "ContactSheet.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using posekit::contactsheet::ContactSheetError;

constexpr const char* kUsage = "usage: posekit-contactsheet MOVIE OUT.png [--count N]";

struct Options
{
  std::string movie;
  std::string out;
  int count = posekit::contactsheet::kDefaultCount;
};

Options parseArguments(int argc, char** argv)
{
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count") {
      if (i + 1 >= argc)
        throw ContactSheetError("--count needs a value");
      const std::string value = argv[++i];
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 1000)
        throw ContactSheetError("--count needs a whole number from 1 to 1000, not '" + value + "'");
      options.count = static_cast<int>(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw ContactSheetError("unknown option " + arg);
    } else if (positional == 0) {
      options.movie = arg;
      ++positional;
    } else if (positional == 1) {
      options.out = arg;
      ++positional;
    } else {
      throw ContactSheetError("one movie and one picture only, not also " + arg);
    }
  }
  if (positional < 2)
    throw ContactSheetError(positional == 0 ? "no movie given" : "no picture to write given");
  return options;
}

} // namespace

int main(int argc, char** argv)
{
  try {
    const Options options = parseArguments(argc, argv);
    const QFileInfo movie(QString::fromStdString(options.movie));
    if (!movie.exists())
      throw ContactSheetError("cannot read movie " + options.movie + ": no such file");
    if (!movie.isFile() || !movie.isReadable())
      throw ContactSheetError("cannot read movie " + options.movie + ": not a readable file");
    // The times are drawn with Qt's fonts; without a display, off screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    ov::initializeFoundation();
    posekit::contactsheet::saveSheet(posekit::contactsheet::movieTiles(options.movie, options.count),
                                     options.out);
  } catch (const ContactSheetError& e) {
    std::fprintf(stderr, "posekit-contactsheet: %s\n", e.what());
    if (argc < 3)
      std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "posekit-contactsheet: %s\n", posekit::contactsheet::oneLine(e).c_str());
    return 1;
  }
  return 0;
}
