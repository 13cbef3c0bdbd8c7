/*
 * Searches a movie for faces frame by frame and leaves a per-frame text file, a contact sheet with
 * the faces boxed and a summary in the output folder. Each frame is pulled from the reader, turned
 * into a gray frame carrying its time, and given to the tracker, while the original image is kept
 * for the sheet. The tracker holds its detection state from one frame to the next, so frames must
 * reach it in movie order. A frame's time decides when a full search is due and also picks out
 * that frame's own results. Failures found here are thrown as FindFacesError, with the cheaper
 * checks made before the search starts.
 */
#include "FindFaces.h"

#include "ContactSheet.h"

#include "posekit/facedetection/ModelResourceBundleLists.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/videopipe/FileVideoSource.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace posekit::findfaces {

namespace {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::ImageBase;
using ov::image::RGB_24U;
using ov::string::String;

// One name serves three uses that must agree: the model library's file name, the look-up among the
// installed bundles, and the list the detector is built from.
constexpr const char* kLevel0Variant = "ir";

// Accepts text only when strtol consumes it to the end: "12" gives 12, while "12x" stops at the x
// and is refused. errno is cleared first because strtol reports a number too large for a long only
// there.
long parseFrameCount(const std::string& text)
{
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 1)
    throw FindFacesError("--frames needs a positive whole number, not '" + text + "'");
  return n;
}

/// Draws the outline of the box, `thickness` pixels wide and clipped to the image, in green.
void drawBox(Image<RGB_24U>& image, const FoundFace& face, int thickness)
{
  // x1 and y1 are the last column and row inside the box. With x 10.4 and width 20, x0 is 10 and
  // x1 is 30 - 1 = 29, which makes 20 columns.
  const int x0 = static_cast<int>(std::lround(face.x));
  const int y0 = static_cast<int>(std::lround(face.y));
  const int x1 = static_cast<int>(std::lround(face.x + face.width)) - 1;
  const int y1 = static_cast<int>(std::lround(face.y + face.height)) - 1;
  // Only the loops are clipped; the edge tests keep the unclipped corners. A box reaching past the
  // image therefore stays open on that side instead of getting a false edge along the border.
  for (int y = std::max(0, y0); y <= std::min(image.rows() - 1, y1); ++y) {
    unsigned char* row = image.rowPointer(y);
    const bool edge_row = y < y0 + thickness || y > y1 - thickness;
    for (int x = std::max(0, x0); x <= std::min(image.cols() - 1, x1); ++x) {
      if (edge_row || x < x0 + thickness || x > x1 - thickness) {
        row[3 * x] = 0;
        row[3 * x + 1] = 255;
        row[3 * x + 2] = 0;
      }
    }
  }
}

// The nearest-rank percentile: a value that occurs in the list, never one between two. For 10
// values and p 0.95, ceil(9.5) - 1 gives index 9, the largest. The list is taken by value because
// it is sorted here, and an empty one gives 0.
double percentile(std::vector<double> values, double p)
{
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t rank =
      static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(rank, values.size() - 1)];
}

std::string folderFile(const std::string& folder, const char* name)
{
  return QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(name)).toStdString();
}

// Replaces a file already there. Success here says only that the file opened; whether the text
// arrived is for checkWritten to tell.
std::ofstream openText(const std::string& path)
{
  std::ofstream file(path);
  if (!file)
    throw FindFacesError("cannot write " + path);
  return file;
}

// Text may still sit in the stream's buffer, so it is flushed before the state is tested. A stream
// keeps its failed state, so one call after the last write also catches earlier failures.
void checkWritten(std::ofstream& file, const std::string& path)
{
  file.flush();
  if (!file)
    throw FindFacesError("cannot write " + path);
}

/// The output folder, made when missing, and known to take files before the search starts.
void prepareOutputFolder(const std::string& out)
{
  const QString folder = QString::fromStdString(out);
  if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir())
    throw FindFacesError("the output folder " + out + " is a file");
  // mkpath makes missing parent folders too and succeeds when the folder already exists, so a
  // second run into the same folder passes.
  if (!QDir().mkpath(folder))
    throw FindFacesError("cannot make the output folder " + out);
  // Permissions alone do not tell (a privileged user, a read-only file system): a file is made.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".posekit-findfaces-XXXXXX")));
  // The X's of the name are replaced to make it unique, so no existing file is touched, and the
  // probe is removed when it goes out of scope.
  if (!probe.open())
    throw FindFacesError("cannot write into the output folder " + out + ": " + probe.errorString().toStdString());
}

/// The frames of a movie in order, as fast as they decode, read by the library's file video
/// source as the file camera reads them: any container FFmpeg reads.
class MovieFrames
{
public:
  /// - throws FindFacesError "cannot read movie ..." for a file that no reader opens.
  explicit MovieFrames(const std::string& path) : _path(path)
  {
    try {
      // The QuickTime reader of ".mov" files needs the movie framework started.
      ov::image::io::movie::initialize();
      _source.initialize(std::any(VideoSourcePack::FileVideoSourceTraits{QString::fromStdString(path), QString(), false, 0}));
      // Two frames in hand at most: one searched, one decoded meanwhile.
      _source.changeBufferCapacity(2);
      _source.setReadAFAP(true);
      _source.setFreeRunning(true);
      _format = _source.currentVideoFormat();
      _source.start();
    } catch (const std::exception& e) {
      throw FindFacesError("cannot read movie " + path + ": " + oneLine(e));
    }
    // Not every unreadable file makes the source throw: one that no reader takes shows as an empty
    // file name, so it is tested separately.
    if (_source.file().isEmpty())
      throw FindFacesError("cannot read movie " + path + ": no reader takes it");
  }
  ~MovieFrames() { _source.stop(); }
  MovieFrames(const MovieFrames&) = delete;
  MovieFrames& operator=(const MovieFrames&) = delete;

  const CameraPack::VideoFormat& format() const { return _format; }
  long frameCount() const { return _source.numFramesInSequence(); }

  /// The next frame's image; null at the movie's end.
  /// - throws FindFacesError when no frame comes for long, before the end.
  std::shared_ptr<const ImageBase> next(long index)
  {
    // A read gives nothing after half a second without a frame; the end is told apart.
    for (int waits = 0; waits < 20; ++waits) {
      std::shared_ptr<CameraPack::VideoFrame> frame;
      try {
        frame = _source.accessVideoFrame({});
      } catch (const std::exception& e) {
        // The index only names the frame in messages and does not seek. The caller has to count in
        // step with its calls.
        throw FindFacesError("cannot read frame " + std::to_string(index) + " of movie " + _path + ": " + oneLine(e));
      }
      if (frame)
        return frame->sourceImage().sourceImage();
      // Asked only after a read that gave nothing, so frames still waiting in the source are
      // handed out before the end is reported.
      if (_source.endOfSequence())
        return nullptr;
    }
    // Twenty empty reads of half a second each, about ten seconds, count as a stalled movie and
    // not as its end.
    throw FindFacesError("cannot read frame " + std::to_string(index) + " of movie " + _path + ": none came");
  }

private:
  std::string _path;
  VideoSourcePack::FileVideoSource _source{0};
  CameraPack::VideoFormat _format;
};

} // namespace

const char* usage()
{
  return "usage: posekit-findfaces MOVIE [--out FOLDER] [--frames N]";
}

// Options and the movie may come in any order, and a repeated option keeps its last value. A lone
// "-" is taken as the movie, since only longer arguments starting with a dash count as options.
Options parseArguments(int argc, const char* const* argv)
{
  Options options;
  bool have_movie = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" || arg == "--frames") {
      if (i + 1 >= argc)
        throw FindFacesError(arg + " needs a value");
      // The next argument is the value whatever it looks like, even when it begins with a dash.
      const std::string value = argv[++i];
      if (arg == "--out")
        options.out = value;
      else
        options.frames = parseFrameCount(value);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw FindFacesError("unknown option " + arg);
    } else if (have_movie) {
      throw FindFacesError("one movie only, not also " + arg);
    } else {
      options.movie = arg;
      have_movie = true;
    }
  }
  if (!have_movie)
    throw FindFacesError("no movie given");
  return options;
}

// The file name is used both to find the model's folder and to tell the user which file is
// missing.
std::string level0ModelLibrary()
{
  return std::string(ov::io::kModelResourceLibraryPrefix) + "resource_facesearchv2_level0_" +
         kLevel0Variant + ov::io::kModelResourceLibrarySuffix;
}

/// The model libraries lie beside the program in the build folder; installed, the program
/// is in bin/ and they are in the library folder, POSEKIT_PROGRAM_TO_LIBRARY_FOLDER from it.
void findModelFolder()
{
#ifdef POSEKIT_PROGRAM_TO_LIBRARY_FOLDER
  // The folder in use wins when it holds the model. The installed folder replaces it only if the
  // model is really there; with neither, the setting stays as it was, and the error in
  // level0BundleList names a path in that folder.
  const QDir own(QString::fromStdString(ov::io::resourceBundleFolder().toStdString()));
  const QString library = QString::fromStdString(level0ModelLibrary());
  if (own.exists(library))
    return;
  const QDir installed(QDir::cleanPath(own.filePath(QStringLiteral(POSEKIT_PROGRAM_TO_LIBRARY_FOLDER))));
  if (installed.exists(library))
    ov::io::setResourceBundleFolder(String(installed.absolutePath()));
#endif
}

// The folder must be settled before the bundles are listed, since the listing depends on it. The
// model's presence is checked here so that a missing one gives a message with its full path before
// a detector is built. The result reads "facesearchv2_level0=ir".
String level0BundleList()
{
  findModelFolder();
  const auto bundles = ov::facesearch::findResourceBundles(String("facesearchv2"));
  const auto level0 = ov::facesearch::level0ResourceBundles(bundles);
  const bool installed = std::any_of(level0.begin(), level0.end(), [](const auto& bundle) {
    return bundle.first == QLatin1String(kLevel0Variant);
  });
  if (!installed) {
    const QString folder = QString::fromStdString(ov::io::resourceBundleFolder().toStdString());
    throw FindFacesError("no level-0 face model: " +
                         QDir(folder).filePath(QString::fromStdString(level0ModelLibrary()))
                             .toStdString() +
                         " is missing");
  }
  return String("facesearchv2_level0=") + String(kLevel0Variant);
}

// The bundle list is made in the initializer, so the model folder is set, or the missing model
// reported, before the detector's constructor runs. The limits set here then hold for each later
// search and update.
MovieFaceTracker::MovieFaceTracker() : _detector(level0BundleList())
{
  ov::facesearch::FaceSearcherConstraints constraints;
  constraints.c_roll_deg = ov::facesearch::dRange(-kMaxRollDeg, kMaxRollDeg);
  constraints.min_level0_head_position_confidence = kMinConfidence;
  _detector.setConstraints(constraints);
}

// Updates known faces where possible and searches the whole frame otherwise: on the first frame,
// while no face is known, when kFullSearchInterval has passed, or when the update lost a face.
// With two faces known, an update that leaves one is followed by a full search of the same frame;
// one that leaves two is kept.
std::vector<FoundFace> MovieFaceTracker::track(const std::shared_ptr<ov::camera::VideoFrame>& frame)
{
  // This is the frame's time in the movie, not the clock's, so the interval between full searches
  // does not depend on how fast the program runs.
  const ov::timer::PreciseTimeValue now = frame->upTime();
  const bool full_search_due =
      !_last_full_search || (now - *_last_full_search).toSeconds() >= kFullSearchInterval;
  bool searched = false;
  if (!_state.face_results.empty() && !full_search_due) {
    const std::size_t known = _state.face_results.size();
    _detector.update({frame}, _state);
    searched = _state.face_results.size() >= known;
  }
  if (!searched) {
    _detector.search({frame}, _state);
    // A search forced by a lost face restarts the interval as well, so the next one is counted
    // from it.
    _last_full_search = now;
  }
  return faces(*frame);
}

// Results are matched by exact time, which works because the state was filled from this same
// frame. If the state has no result for that time, the list is empty.
std::vector<FoundFace> MovieFaceTracker::faces(const ov::camera::VideoFrame& frame) const
{
  // Each face's box is the mean of the detection windows that found it in this frame.
  const auto frame_result =
      std::find_if(_state.frame_results.begin(), _state.frame_results.end(),
                   [&](const auto& result) { return result.time == frame.upTime(); });
  std::vector<FoundFace> found;
  if (frame_result == _state.frame_results.end())
    return found;
  for (const auto& face : _state.face_results) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int windows = 0;
    for (const auto& raw : frame_result->raw_results) {
      // face_count is the key that ties a detection window to its face.
      if (raw.face_count != face.face_count)
        continue;
      // A window may be turned, so its upright bounding box is taken. Corners (2,0), (4,2), (2,4)
      // and (0,2) give left 0, right 4, top 0 and bottom 4.
      double left = raw.window_corners[0][0], right = left;
      double top = raw.window_corners[0][1], bottom = top;
      for (const auto& corner : raw.window_corners) {
        left = std::min(left, corner[0]);
        right = std::max(right, corner[0]);
        top = std::min(top, corner[1]);
        bottom = std::max(bottom, corner[1]);
      }
      x0 += left;
      y0 += top;
      x1 += right;
      y1 += bottom;
      ++windows;
    }
    // A face still held in the state but without a window in this frame has no box to report;
    // leaving it out also avoids dividing by zero.
    if (windows == 0)
      continue;
    // Windows spanning 10 to 30 and 14 to 34 give x = 24 / 2 = 12 and width = (64 - 24) / 2 = 20.
    found.push_back({x0 / windows, y0 / windows, (x1 - x0) / windows, (y1 - y0) / windows,
                     face.confidence});
  }
  return found;
}

std::shared_ptr<const ImageBase> grayFrameImage(const ImageBase& movie_frame)
{
  auto gray = std::make_shared<Image<GRAY_8U>>();
  ov::image::ops::convert::convertImageBase(movie_frame, *gray,
                                            ov::image::ops::convert::SATURATE_CAST);
  // The lens is assumed from the image size alone: a focal length as long as the image is wide,
  // about 53 degrees across, centred on the picture. A 640 x 480 frame gets -640 and the centre
  // (319.5, 239.5).
  const double focal = -gray->cols();
  gray->setLensParameters(ov::image::coords::LensParameters(
      focal, focal, (gray->cols() - 1) / 2.0, (gray->rows() - 1) / 2.0, 0.0, 0.0, gray->cols(),
      gray->rows()));
  return gray;
}

// The time must differ from frame to frame, because the tracker finds a frame's results by it. The
// frame is made read-only last, once everything is set.
std::shared_ptr<ov::camera::VideoFrame> videoFrame(const std::shared_ptr<const ImageBase>& image,
                                                  std::uint32_t number, double seconds)
{
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setFrameNumber(number);
  frame->setUpTime(ov::timer::PreciseTimeValue(seconds));
  frame->setSourceImage(image);
  frame->setReadOnly();
  return frame;
}


// Writes frames.txt during the search, then faces.png and summary.txt. A null terminal turns the
// progress line off.
void findFaces(const Options& options, std::FILE* terminal)
{
  const QFileInfo movie_info(QString::fromStdString(options.movie));
  if (!movie_info.exists())
    throw FindFacesError("cannot read movie " + options.movie + ": no such file");
  if (!movie_info.isFile() || !movie_info.isReadable())
    throw FindFacesError("cannot read movie " + options.movie + ": not a readable file");

  // Built before the output folder is prepared, so a missing model ends the run without leaving a
  // new folder behind.
  MovieFaceTracker tracker;
  prepareOutputFolder(options.out);
  MovieFrames reader(options.movie);
  const ov::vector::iVector2 smallest = ov::facesearch::smallestFaceSizePixels();
  const int width = reader.format().width();
  const int height = reader.format().height();
  if (width < smallest[0] || height < smallest[1])
    throw FindFacesError("movie " + options.movie + " is " + std::to_string(width) + " \u00d7 " +
                         std::to_string(height) + "; the face search needs at least " + std::to_string(smallest[0]) +
                         " \u00d7 " + std::to_string(smallest[1]));
  // A movie that states no rate is timed at 25 frames a second, which puts frame 50 at 2 s.
  const double frame_rate = reader.format().frameRate() > 0 ? reader.format().frameRate() : 25.0;

  // The whole movie is searched unless --frames asks for fewer.
  const long movie_frames = std::max(1L, reader.frameCount());
  // Asking for 500 frames of a 300-frame movie searches 300.
  const long total = options.frames ? std::min(*options.frames, movie_frames) : movie_frames;
  // Spread over the frames to be searched, not the whole movie, so a run with --frames still fills
  // its sheet from first to last.
  const std::vector<long> sheet_frames = posekit::contactsheet::sheetFrames(total);

  const std::string frames_path = folderFile(options.out, "frames.txt");
  std::ofstream frames_file = openText(frames_path);
  frames_file << "# frame time_s faces [x y width height confidence]...\n";

  std::vector<posekit::contactsheet::Tile> tiles;
  std::vector<double> search_ms;
  long frames_with_face = 0;
  long faces_found = 0;
  const auto started = std::chrono::steady_clock::now();
  auto last_progress = started;

  auto progress = [&](bool last) {
    if (!terminal)
      return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The carriage return writes each report over the one before; only the last one ends the line.
    std::fprintf(terminal, "\rframes %zu/%ld, %.1f frames/s, faces found %ld%s",
                 search_ms.size(), total,
                 seconds > 0 ? static_cast<double>(search_ms.size()) / seconds : 0.0, faces_found,
                 last ? "\n" : "");
    std::fflush(terminal);
  };

  for (long index = 0; index < total; ++index) {
    std::shared_ptr<const ImageBase> image;
    try {
      image = reader.next(index);
    } catch (const FindFacesError&) {
      // Ends the progress line first, so that the error message starts on a line of its own.
      progress(true);
      throw;
    }
    // The movie may end before its stated count; the files are then written from the frames that
    // did come.
    if (!image)
      break;
    // Frames are timed from 0 at the movie's rate, as the file camera times them.
    const double seconds = static_cast<double>(index) / frame_rate;
    const auto frame =
        videoFrame(grayFrameImage(*image), static_cast<std::uint32_t>(index), seconds);

    // Only the tracker is timed; decoding, the gray conversion and the drawing stay out of the
    // search times.
    const auto before = std::chrono::steady_clock::now();
    const std::vector<FoundFace> faces = tracker.track(frame);
    const auto after = std::chrono::steady_clock::now();
    search_ms.push_back(std::chrono::duration<double, std::milli>(after - before).count());

    // The precision stays set on the stream, so it is switched around each value: 3 digits for
    // time and confidence, 1 for the box. Frame 12 at 25 Hz with one face might read "12 0.480 1
    // 10.0 20.0 64.0 64.0 0.913".
    frames_file << index << ' ' << std::fixed;
    frames_file.precision(3);
    frames_file << seconds << ' ' << faces.size();
    frames_file.precision(1);
    for (const FoundFace& face : faces) {
      frames_file << ' ' << face.x << ' ' << face.y << ' ' << face.width << ' ' << face.height;
      frames_file.precision(3);
      frames_file << ' ' << face.confidence;
      frames_file.precision(1);
    }
    frames_file << '\n';
    frames_with_face += faces.empty() ? 0 : 1;
    faces_found += static_cast<long>(faces.size());

    if (std::find(sheet_frames.begin(), sheet_frames.end(), index) != sheet_frames.end()) {
      // Boxes are in the full frame's pixels, so they are drawn before the tile is scaled down; at
      // half size the 3-pixel outline is about 1.5 pixels wide.
      tiles.push_back(posekit::contactsheet::makeTile(*image, seconds, [&faces](Image<RGB_24U>& full) {
        for (const FoundFace& face : faces)
          drawBox(full, face, 3);
      }));
    }
    if (after - last_progress > std::chrono::milliseconds(200)) {
      progress(false);
      last_progress = after;
    }
  }
  progress(true);
  checkWritten(frames_file, frames_path);

  // Without a single frame saveSheet would throw, so the sheet is skipped and the summary still
  // gets written.
  if (!tiles.empty()) {
    try {
      posekit::contactsheet::saveSheet(tiles, folderFile(options.out, "faces.png"));
    } catch (const posekit::contactsheet::ContactSheetError& e) {
      // Callers of findFaces thus meet the sheet's failures as the same error type as its own.
      throw FindFacesError(e.what());
    }
  }

  // Written last, so a run that fails earlier writes no summary.
  const std::string summary_path = folderFile(options.out, "summary.txt");
  std::ofstream summary = openText(summary_path);
  double mean = 0.0;
  for (double ms : search_ms)
    mean += ms;
  // With no frame read, the mean is 0, as percentile gives for an empty list.
  mean = search_ms.empty() ? 0.0 : mean / static_cast<double>(search_ms.size());
  summary << "movie: " << options.movie << '\n'
          << "frames read: " << search_ms.size() << '\n'
          << "frames with at least one face: " << frames_with_face << '\n';
  summary.setf(std::ios::fixed);
  summary.precision(2);
  summary << "search time per frame: mean " << mean << " ms, 95th percentile "
          << percentile(search_ms, 0.95) << " ms\n";
  checkWritten(summary, summary_path);
}

} // namespace posekit::findfaces
