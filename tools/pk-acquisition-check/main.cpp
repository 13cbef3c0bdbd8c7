// pk-acquisition-check: the held-out acquisition benchmark.
//
//   pk-acquisition-check render SET_FILE MOVIE_FOLDER [--mesh FILE] [--photos FOLDER]... [--stills]
//     renders every movie of the set with its truth (with --stills also frames 0 and 75 as PNG);
//   pk-acquisition-check check SET_FILE MOVIE_FOLDER OUT_FOLDER --trackmovie PROGRAM [--jobs N]
//     tracks every rendered movie with posekit-trackmovie (N at a time, each on one core)
//     and writes OUT_FOLDER/report.txt (also printed);
//   pk-acquisition-check landmarks SET_FILE [MOVIE]... [--photos FOLDER]... [--frames FIRST LAST]
//                              [--depth-scale S] [--library FOLDER]
//     measures the level-1 landmarks and pose fits of the movies (every movie of the set when
//     none is named) under the true pose, its depth scaled by S (LandmarkCheck.h); a line a movie;
//   pk-acquisition-check frame MOVIE N PNG
//     writes frame N (from 0) of a sample movie as a PNG photo, to be labelled and re-rendered
//     like the photos (the sample movie's person, for the figures the tracker has on him).
//
// Exit code 0, or 1 with one line on standard error.
#include "AcquisitionReport.h"
#include "AcquisitionSet.h"
#include "LandmarkCheck.h"

#include "LandmarkSources.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/ResourceBundleRegistry.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace posekit::acquisition;

// Returns 1 so that a command can end with "return usage()" and main passes that on as the exit
// code.
int usage()
{
  std::fputs("usage: pk-acquisition-check render SET_FILE MOVIE_FOLDER [--mesh FILE] [--photos "
             "FOLDER]... [--stills]\n"
             "       pk-acquisition-check check SET_FILE MOVIE_FOLDER OUT_FOLDER --trackmovie "
             "PROGRAM [--jobs N]\n"
             "       pk-acquisition-check landmarks SET_FILE [MOVIE]... [--photos FOLDER]... "
             "[--frames FIRST LAST]\n"
             "                              [--depth-scale S] [--library FOLDER]\n"
             "       pk-acquisition-check frame MOVIE N PNG\n",
             stderr);
  return 1;
}

// QDir puts in the separator where the folder has none at its end, so "out" and "out/" both give
// "out/report.txt".
std::string joined(const std::string& folder, const std::string& name)
{
  return QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name)).toStdString();
}

// The arguments start after the command name: the set file, the movie folder, then the options.
// The first movie that throws ends the run, and those written before it stay in the folder.
int render(const std::vector<std::string>& args)
{
  if (args.size() < 2)
    return usage();
  std::string mesh_path = PK_FACE_MESH;
  std::vector<std::string> photos;
  bool stills = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    // Looked at before the test for a following value, because this option takes none and may
    // stand last.
    if (args[i] == "--stills") {
      stills = true;
      continue;
    }
    if (i + 1 >= args.size())
      return usage();
    if (args[i] == "--mesh")
      mesh_path = args[++i];
    else if (args[i] == "--photos")
      photos.push_back(args[++i]);
    else
      return usage();
  }
  // Read once and shared by the renderers of all the movies; the renderer itself is made anew for
  // each recipe's own source.
  const FaceMesh mesh = readFaceMesh(mesh_path);
  for (const AcquisitionMovie& movie : readAcquisitionSet(args[0])) {
    writeMovie(movie.recipe, faceRenderer(movie.recipe.source, mesh, photos), args[1], stills);
    std::printf("%s\n", movie.recipe.movieName().c_str());
  }
  return 0;
}

// Tracks and scores the movies on a pool of threads, then writes one report. The movies and their
// truth files must already lie in the folder, under the names that render gives them.
int check(const std::vector<std::string>& args)
{
  if (args.size() < 3)
    return usage();
  std::string program;
  int jobs = 1;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (i + 1 >= args.size())
      return usage();
    if (args[i] == "--trackmovie")
      program = args[++i];
    else if (args[i] == "--jobs")
      jobs = std::atoi(args[++i].c_str());
    else
      return usage();
  }
  // There is no default program. A job count that is not a number comes out of atoi as 0 and is
  // refused here too.
  if (program.empty() || jobs < 1)
    return usage();
  const std::vector<AcquisitionMovie> movies = readAcquisitionSet(args[0]);
  // Sized before the threads start: a worker writes only the entry of the movie it took, so the
  // entries need no lock, and the report keeps the order of the set whichever movie ends first.
  std::vector<ScoredMovie> scored(movies.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::string failure;
  const auto worker = [&] {
    // The atomic increment hands out each index once. With two jobs and three movies the workers
    // take 0 and 1, the one that is done first takes 2, and both stop when they draw 3 or more.
    for (std::size_t i = next++; i < movies.size(); i = next++) {
      const MovieRecipe& recipe = movies[i].recipe;
      const std::string name = recipe.movieName();
      try {
        const std::vector<TrackedFrame> frames =
            trackMovie(program, joined(args[1], name + ".asf"), joined(args[2], name));
        scored[i].score = score(name, frames, readTruth(joined(args[1], name + ".truth.csv")));
        // The width of the movie as the tracker sees it: a 640 pixel recipe reduced by 2 is
        // reported at 320.
        scored[i].width = recipe.width / recipe.reduction;
        scored[i].named = movies[i].named;
      } catch (const std::exception& e) {
        // Several workers can fail at about the same time; the text of the last one is the one
        // that stays.
        std::lock_guard<std::mutex> guard(failure_lock);
        failure = e.what();
        // Moves the counter past the end, so that the other workers finish the movie they are on
        // and take no more.
        next = movies.size();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j)
    threads.emplace_back(worker);
  // After the joins no worker is running, so the failure text and the scores can be read without
  // the lock.
  for (std::thread& t : threads)
    t.join();
  // One failed movie means no report at all, so a report is never made from part of the set.
  if (!failure.empty())
    throw AcquisitionError(failure);
  const std::string report = reportText(scored);
  std::ofstream(joined(args[2], "report.txt")) << report;
  std::fputs(report.c_str(), stdout);
  return 0;
}

// Movie names and options may come in any order after the set file; whatever does not begin with
// two dashes is taken as a movie name.
int landmarks(const std::vector<std::string>& args)
{
  if (args.empty())
    return usage();
  LandmarkCheckSettings settings;
  std::vector<std::string> photos, names;
  std::string library = PK_LIBRARY_DIR;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Searching backwards from position 0 can match at the very start only, so this asks whether
    // the argument begins with the dashes.
    const bool option = args[i].rfind("--", 0) == 0;
    if (!option) {
      names.push_back(args[i]);
      continue;
    }
    // The last value must still lie inside the list: with five arguments, --frames at index 2
    // reads 3 and 4, while at index 3 it would need 5 and is refused.
    const std::size_t values = args[i] == "--frames" ? 2 : 1;
    if (i + values >= args.size())
      return usage();
    try {
      if (args[i] == "--photos")
        photos.push_back(args[i + 1]);
      else if (args[i] == "--library")
        library = args[i + 1];
      else if (args[i] == "--depth-scale")
        settings.depthScale = std::stod(args[i + 1]);
      else if (args[i] == "--frames") {
        settings.firstFrame = std::stoi(args[i + 1]);
        settings.lastFrame = std::stoi(args[i + 2]);
      } else
        return usage();
    } catch (const std::logic_error&) {
      throw AcquisitionError(args[i] + " needs numbers, not '" + args[i + 1] + "'");
    }
    // Written as a negated comparison so that "nan", which the parser accepts, is refused along
    // with zero and negative scales.
    if (!(settings.depthScale > 0.0))
      throw AcquisitionError("--depth-scale needs a positive number");
    // Steps over the values just read; the loop's own increment steps over the option.
    i += values;
  }
  ov::io::setResourceBundleFolder(ov::string::String(library.c_str()));
  const FaceMesh mesh = readFaceMesh(PK_FACE_MESH);
  std::vector<AcquisitionMovie> movies = readAcquisitionSet(args[0]);
  // The names are checked before the heading is printed, so a misspelt one ends the run with an
  // error instead of just missing from the table.
  for (const std::string& name : names)
    if (std::none_of(movies.begin(), movies.end(),
                     [&](const AcquisitionMovie& m) { return m.recipe.movieName() == name; }))
      throw AcquisitionError("the set has no movie " + name);
  std::fputs("movie, frames, eye corner error, mouth corner error, nose error (medians, over the "
             "eye-corner span), "
             "fit error median, largest (deg), refused fits\n",
             stdout);
  for (const AcquisitionMovie& movie : movies) {
    const std::string name = movie.recipe.movieName();
    // No names means the whole set. Named movies are measured in the order of the set, not that of
    // the command line.
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end())
      continue;
    const auto frames = measureLandmarks(
        movie.recipe, faceRenderer(movie.recipe.source, mesh, photos), mesh, settings);
    std::fputs(formatLandmarkLine(name, frames).c_str(), stdout);
  }
  return 0;
}

// Walks through the movie's images and saves the one with the wanted number.
int frame(const std::vector<std::string>& args)
{
  if (args.size() != 3)
    return usage();
  const QFileInfo movie(QString::fromStdString(args[0]));
  const int wanted = std::atoi(args[1].c_str());
  bool written = false;
  const posekit::landmarkdata::LandmarkSource source{movie.fileName().toStdString(),
                                                     posekit::landmarkdata::SourceKind::Movie, ""};
  // The callback has no way to end the walk, so the images after the wanted one are still visited
  // and passed over.
  posekit::landmarkdata::forEachSourceImage(
      source, movie.absolutePath().toStdString(), [&](const auto& image, const auto& pixels) {
        if (image.id != wanted || written)
          return;
        QImage png(pixels.cols(), pixels.rows(), QImage::Format_RGB888);
        // Copied row by row because QImage pads its rows to a multiple of four bytes: a row 10
        // pixels wide holds 30 bytes of colour and takes up 32.
        for (int y = 0; y < pixels.rows(); ++y)
          std::copy_n(pixels.rowPointer(y), 3 * pixels.cols(), png.scanLine(y));
        written = png.save(QString::fromStdString(args[2]), "PNG");
      });
  // Reached both when the movie has no image of that number and when the PNG could not be saved.
  if (!written)
    throw AcquisitionError("cannot write frame " + args[1] + " of " + args[0] + " to " + args[2]);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return usage();
  try {
    // Qt reads the photos; no window is made.
    if (!std::getenv("QT_QPA_PLATFORM"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Made after the platform variable is set, since Qt picks its platform here, and kept alive
    // until the command returns.
    QGuiApplication application(argc, argv);
    ov::initializeFoundation();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "render")
      return render(args);
    if (command == "frame")
      return frame(args);
    if (command == "landmarks")
      return landmarks(args);
    if (command == "check") {
      // The folder has to exist before the report is written into it. With too few arguments the
      // current folder stands in, and check then prints the usage.
      QDir().mkpath(QString::fromStdString(args.size() > 2 ? args[2] : "."));
      return check(args);
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-acquisition-check: %s\n", e.what());
    return 1;
  }
}
