/*
 * Drives the library's file tracker over one movie and turns what it logs into pose.csv, pose.png,
 * summary.txt and refusals.txt. Control runs through run(): Interface holds the library's handles,
 * LogCapture collects its log lines, and EodLog reads the growing eod.txt while the tracker works.
 * After the tracker is destroyed, the log's rows become PoseRow values, and the CSV, the plot and
 * the counts are made from those same rows. Positions in the captured log, taken with mark()
 * before a call, tie messages to the call that logged them. Failures leave as TrackMovieError.
 */
#include "TrackMovie.h"

#include "PosePlot.h"

#include "posekit/ov_api.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QTemporaryFile>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace posekit::trackmovie {

namespace {

/// The field of view of a focal length of the image width: 2 atan(1/2), about 53 degrees.
constexpr std::int32_t kFieldOfViewDeg = 53;
/// The smallest image the face search takes, as the interface's header gives it: 24 x 20.
constexpr std::int32_t kSmallestSearchWidth = 24;
constexpr std::int32_t kSmallestSearchHeight = 20;
/// Each wait of the tracker, and so each look at the log.
constexpr std::int32_t kWaitMs = 100;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Takes the whole text or nothing: strtol stops at the first character it cannot use, so "12x"
// leaves end on the x and is refused. A number too large for long is caught through errno, which
// strtol sets but does not clear, hence the reset before the call.
long parseFrameCount(const std::string& text)
{
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 1)
    throw TrackMovieError("--frames needs a positive whole number, not '" + text + "'");
  return n;
}

// Joins the path without looking at the disk, so the file need not exist; run() nests two calls to
// reach a file in a subfolder.
std::string folderFile(const std::string& folder, const char* name)
{
  return QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(name)).toStdString();
}

void writeText(const std::string& path, const std::string& text)
{
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Flushing before the test brings out errors that would otherwise appear when the destructor
  // closes the file, where nobody could see them. The one test also covers a failed open, since
  // writing to an unopened stream leaves it failed.
  file.flush();
  if (!file)
    throw TrackMovieError("cannot write " + path);
}

// The pattern must hold exactly one conversion for a double. A result longer than 63 characters is
// cut, not overrun.
std::string format(const char* pattern, double value)
{
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

/// The whitespace-separated words of a line.
std::vector<std::string> words(const std::string& line)
{
  std::vector<std::string> found;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    found.push_back(word);
  return found;
}

// -- The interface, as a client holds it.

/// The library's log lines of the run, kept to report what a failing call logged.
class LogCapture
{
public:
  // A static function, so that it can be registered as a C callback; user_data is the LogCapture
  // given at registration. The last of the length characters is left out of the copy, and a length
  // of 0 or less gives an empty line. Line ends are then stripped, so stored lines can be joined
  // into one error text.
  static void receive(void* user_data, const char* line, std::int32_t length)
  {
    auto& capture = *static_cast<LogCapture*>(user_data);
    std::string text(line, length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // Taken after the text is built, so the lock is held just for the append. It lets lines arrive
    // on another thread while the run reads the list.
    std::lock_guard<std::mutex> guard(capture._mutex);
    capture._lines.push_back(std::move(text));
  }

  // The number of lines so far, which is the index the next line will get. Lines are appended and
  // not removed, so a mark stays valid for the life of the capture.
  std::size_t mark() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _lines.size();
  }

  /// The messages logged since the mark, each without the logger's time, thread and function.
  std::vector<std::string> messagesSince(std::size_t mark) const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<std::string> messages;
    for (std::size_t i = mark; i < _lines.size(); ++i) {
      std::string text = _lines[i];
      const std::size_t thread_end = text.find('>');
      // A line that starts with "(" and has a ">" is taken to carry the logger's prefix, and the
      // message is what follows the first " : " after the ">". So "(10 7> load : no file" gives
      // "no file". A prefixed line without that separator becomes empty and is dropped below; a
      // line without the prefix is kept whole.
      if (!text.empty() && text.front() == '(' && thread_end != std::string::npos) {
        const std::size_t colon = text.find(" : ", thread_end);
        text = colon == std::string::npos ? std::string() : text.substr(colon + 3);
      }
      if (!text.empty() && text != "Ok")
        messages.push_back(text);
    }
    return messages;
  }

  // Searches the raw lines, prefix included, unlike messagesSince.
  bool anySince(std::size_t mark, const std::string& part) const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    for (std::size_t i = mark; i < _lines.size(); ++i)
      if (_lines[i].find(part) != std::string::npos)
        return true;
    return false;
  }

private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex _mutex;
  std::vector<std::string> _lines;
};

/// The interface initialised, the strings and the tracker the run made; on every path the
/// tracker is destroyed and the interface quit.
class Interface
{
public:
  // The capture is held by reference and its address goes to the library, so it must outlive this
  // object; run() declares it first for that reason.
  explicit Interface(LogCapture& capture) : _capture(capture)
  {
    // Registered before the initialisation, so that what ovAPIInit logs is captured as well.
    ovLoggingRegisterCallback(&_capture, &LogCapture::receive);
    check(ovAPIInit(), "ovAPIInit", _capture.mark());
  }
  // Takes things down in the reverse of their making: the tracker, then the strings, then the
  // library itself. The callback goes last, so lines logged during the teardown still find a
  // living capture.
  ~Interface()
  {
    destroyTracker();
    for (ovStringHandle& string : _strings)
      ovStringDestroy(&string);
    ovAPIQuit();
    ovLoggingRegisterCallback(nullptr, nullptr);
  }
  // A copy would destroy the same handles and quit the interface a second time.
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  /// - throws TrackMovieError "<call> failed with code N: <the messages it logged>".
  void check(ovReturnCode code, const char* call, std::size_t mark) const
  {
    if (code == OV_API_RC_OK)
      return;
    std::string text = std::string(call) + " failed with code " + std::to_string(code);
    const std::vector<std::string> messages = _capture.messagesSince(mark);
    for (std::size_t i = 0; i < messages.size(); ++i)
      text += (i == 0 ? ": " : "; ") + messages[i];
    throw TrackMovieError(text);
  }

  // The handle returned stays owned by this object and is destroyed with it; callers must not
  // destroy it.
  ovStringHandle string(const QString& text)
  {
    const std::size_t mark = _capture.mark();
    ovStringHandle handle = nullptr;
    check(ovStringCreate(&handle), "ovStringCreate", mark);
    // Stored before the text is read in, so the handle is still destroyed when the next check
    // throws.
    _strings.push_back(handle);
    // The length counts UTF-16 units, not characters, plus one for the terminating zero that
    // utf16() provides.
    check(ovStringReadBufferW(handle, reinterpret_cast<const ovChar16*>(text.utf16()),
                              static_cast<std::int32_t>(text.size() + 1)),
          "ovStringReadBufferW", mark);
    return handle;
  }

  /// The movie's format, from a file camera of its own that is destroyed again (the log
  /// holds no times); a file that is not a movie fails here.
  ovCameraVideoFormat movieFormat(ovStringHandle movie, std::int32_t field_of_view)
  {
    const std::size_t mark = _capture.mark();
    ovCameraSettings settings{};
    // Points at the parameter, which lives until this function returns, longer than the camera
    // made here.
    settings.approx_fov_deg = &field_of_view;
    ovCameraHandle camera = nullptr;
    check(ovCameraCreateFile(movie, 0, &settings, &camera), "ovCameraCreateFile", mark);
    ovCameraVideoFormat format{};
    const ovReturnCode code = ovCameraGetCurrentFormat(camera, &format);
    // Destroyed before the code is checked, because check may throw and the camera has no other
    // owner.
    ovCameraDestroy(&camera);
    check(code, "ovCameraGetCurrentFormat", mark);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // poseRows divides by this rate.
    if (!(format.frame_rate > 0.0f))
      throw TrackMovieError("the movie has no frame rate");
    return format;
  }

  // A reference to the handle itself, so that run() can let the create call fill it and can clear
  // it after destroying the tracker.
  ovFileTrackerHandle& tracker() { return _tracker; }

  // Does nothing when there is no tracker, so it may follow a destruction run() has already done.
  // The return code is dropped because the destructor, which calls this, must not throw.
  void destroyTracker()
  {
    if (_tracker)
      ovFileTrackerDestroy(&_tracker);
    _tracker = nullptr;
  }

private:
  LogCapture& _capture;
  std::vector<ovStringHandle> _strings;
  ovFileTrackerHandle _tracker = nullptr;
};

/// The output folder, made when missing, and known to take files before the run starts: a
/// folder that exists as a file is left to the tracker, which refuses it.
void prepareOutputFolder(const std::string& out)
{
  const QString folder = QFileInfo(QString::fromStdString(out)).absoluteFilePath();
  const QFileInfo entry(folder);
  if (entry.exists() && !entry.isDir())
    return;
  if (!entry.exists()) {
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    // A fresh QFileInfo is asked, since entry may still hold the answer from before the folder was
    // made.
    if (error || !QFileInfo(folder).isDir())
      throw TrackMovieError("cannot make the output folder " + out + (error ? ": " + error.message() : std::string()));
  }
  // Permissions alone do not tell (a privileged user, a read-only file system): a file is made.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".posekit-trackmovie-XXXXXX")));
  // The probe is deleted again when it goes out of scope, so a successful check leaves nothing
  // behind in the folder.
  if (!probe.open())
    throw TrackMovieError("cannot write into the output folder " + out + ": " + probe.errorString().toStdString());
}

// Sums the CPU time of all the process's threads, so over an interval it can exceed the wall time.
// It counts from the start of the process; callers take the difference of two readings.
double processCpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

const char* usage()
{
  return "usage: posekit-trackmovie MOVIE [--out FOLDER] [--frames N] [--one-core] [--no-display]";
}

// Reads from left to right; an option given twice keeps its last value. The word after --out or
// --frames is taken as the value even when it begins with a dash.
Options parseArguments(int argc, const char* const* argv)
{
  Options options;
  // Kept apart from options.movie so that an empty movie argument still counts as given.
  bool have_movie = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" || arg == "--frames") {
      if (i + 1 >= argc)
        throw TrackMovieError(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--out")
        options.out = value;
      else
        options.frames = parseFrameCount(value);
    } else if (arg == "--one-core") {
      options.oneCore = true;
    } else if (arg == "--no-display") {
      options.recordDisplay = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw TrackMovieError("unknown option " + arg);
    } else if (have_movie) {
      throw TrackMovieError("one movie only, not also " + arg);
    } else {
      options.movie = arg;
      have_movie = true;
    }
  }
  if (!have_movie)
    throw TrackMovieError("no movie given");
  if (options.out.empty())
    throw TrackMovieError("--out needs a folder, not an empty text");
  return options;
}

// -- eod.txt

EodLog::EodLog(std::string path) : _path(std::move(path)) {}

// Can be called again and again while the file is being written. Each call reopens the file and
// reads from the byte where the last one stopped. With "1 2\n3" appended, the row "1 2" is added
// and "3" waits in _partial until its line end arrives. The header line and blank lines add
// nothing to the answer.
std::size_t EodLog::poll()
{
  std::ifstream file(_path, std::ios::binary);
  if (!file)
    return 0;
  // The offset counts bytes, which matches the sizes added below because the file is opened in
  // binary mode.
  file.seekg(_offset);
  std::string appended((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  _offset += static_cast<std::int64_t>(appended.size());
  _partial += appended;
  const std::size_t before = _rows.size();
  std::size_t start = 0;
  for (std::size_t end; (end = _partial.find('\n', start)) != std::string::npos; start = end + 1)
    addLine(_partial.substr(start, end - start));
  _partial.erase(0, start);
  return _rows.size() - before;
}

void EodLog::addLine(const std::string& line)
{
  // Blank lines are counted too, so the number in an error message is the line's number in the
  // file.
  ++_lines;
  const std::vector<std::string> cells = words(line);
  if (cells.empty())
    return;
  // The first line that is not blank becomes the header; every row after it must have as many
  // cells.
  if (_columns.empty()) {
    _columns = cells;
    return;
  }
  const std::string where = _path + " line " + std::to_string(_lines) + ": ";
  if (cells.size() != _columns.size())
    throw TrackMovieError(where + std::to_string(cells.size()) + " values for " +
                          std::to_string(_columns.size()) + " columns");
  std::vector<double> values(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& cell = cells[i];
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), values[i]);
    // The cell must be used up to its end, so "1.5x" is refused although 1.5 can be read from it.
    // from_chars ignores the locale, so the decimal sign is always a point.
    if (error != std::errc() || end != cell.data() + cell.size())
      throw TrackMovieError(where + "'" + cell + "' in column " + _columns[i] + " is not a number");
  }
  _rows.push_back(std::move(values));
}

std::size_t EodLog::column(const std::string& name) const
{
  const auto found = std::find(_columns.begin(), _columns.end(), name);
  if (found == _columns.end())
    throw TrackMovieError(_path + " has no column " + name);
  return static_cast<std::size_t>(found - _columns.begin());
}

// -- Poses

void eulerDegrees(double w, double x, double y, double z, double& about_x, double& about_y, double& about_z)
{
  // The rotation matrix's elements that Rx(a) · Ry(b) · Rz(c) makes of the angles:
  // r02 = sin b, r12 = -sin a cos b, r22 = cos a cos b, r01 = -cos b sin c, r00 = cos b cos c.
  const double r00 = 1 - 2 * (y * y + z * z);
  const double r01 = 2 * (x * y - w * z);
  const double r02 = 2 * (x * z + w * y);
  const double r12 = 2 * (y * z - w * x);
  const double r22 = 1 - 2 * (x * x + y * y);
  // Rounding can push r02 slightly past 1, where asin would give NaN, hence the clamp. This angle
  // lies within -90 to 90 degrees, the other two within -180 to 180. Near either end the elements
  // used for those two approach 0, and they can no longer be told apart reliably.
  about_y = std::asin(std::clamp(r02, -1.0, 1.0)) * kDegreesPerRadian;
  about_x = std::atan2(-r12, r22) * kDegreesPerRadian;
  about_z = std::atan2(-r01, r00) * kDegreesPerRadian;
}

// Looks up the columns before making any row, so a missing one fails even for a log without rows.
// The count is an upper limit: asking for 100 rows of a log of 40 gives 40. frame_rate must not be
// zero.
std::vector<PoseRow> poseRows(const EodLog& log, double frame_rate, std::optional<std::size_t> count)
{
  const std::size_t frame = log.column("FRAME_NUM");
  const std::size_t state = log.column("TRACK_STATE");
  const std::size_t x = log.column("HPOS_FILT_X");
  const std::size_t y = log.column("HPOS_FILT_Y");
  const std::size_t z = log.column("HPOS_FILT_Z");
  const std::size_t q0 = log.column("HROT_FILT_Q0");
  const std::size_t q1 = log.column("HROT_FILT_Q1");
  const std::size_t q2 = log.column("HROT_FILT_Q2");
  const std::size_t q3 = log.column("HROT_FILT_Q3");
  const std::size_t confidence = log.column("HPOS_CONF");
  const std::size_t n = std::min(count.value_or(log.rowCount()), log.rowCount());
  std::vector<PoseRow> rows(n);
  for (std::size_t r = 0; r < n; ++r) {
    PoseRow& row = rows[r];
    row.frame = std::lround(log.value(r, frame));
    row.seconds = static_cast<double>(row.frame) / frame_rate;
    // Any state other than 0 counts as tracked. The pose is filled in either way, so users of the
    // row must look at this flag first.
    row.tracked = log.value(r, state) != 0;
    row.x = log.value(r, x);
    row.y = log.value(r, y);
    row.z = log.value(r, z);
    // Q0 is passed as w. The results come back in the order about x, y, z, which is pitch, yaw,
    // roll, not the yaw, pitch, roll order of the CSV.
    eulerDegrees(log.value(r, q0), log.value(r, q1), log.value(r, q2), log.value(r, q3), row.pitch, row.yaw,
                 row.roll);
    row.confidence = log.value(r, confidence);
  }
  return rows;
}

void writePoseCsv(const std::vector<PoseRow>& rows, const std::string& path)
{
  std::string text = "frame,time_s,tracked,x_m,y_m,z_m,yaw_deg,pitch_deg,roll_deg,confidence\n";
  char line[256];
  // Both patterns must give the header's ten cells; the untracked one has seven commas in a row
  // for its six empty pose cells.
  for (const PoseRow& r : rows) {
    if (r.tracked)
      std::snprintf(line, sizeof line, "%ld,%.3f,1,%.4f,%.4f,%.4f,%.2f,%.2f,%.2f,%.3f\n", r.frame, r.seconds, r.x,
                    r.y, r.z, r.yaw, r.pitch, r.roll, r.confidence);
    else
      std::snprintf(line, sizeof line, "%ld,%.3f,0,,,,,,,%.3f\n", r.frame, r.seconds, r.confidence);
    text += line;
  }
  writeText(path, text);
}

// One pass in row order. For the states 0 1 1 0 0 1 it gives 3 tracked, first tracked row 1, 2
// lost afterwards and one re-initialisation at row 5. Untracked rows before the first tracked one
// are not counted as lost.
TrackingCounts countTracking(const std::vector<PoseRow>& rows)
{
  TrackingCounts counts;
  counts.frames = static_cast<long>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].tracked) {
      counts.lostAfterFirst += counts.firstTracked ? 1 : 0;
      continue;
    }
    ++counts.tracked;
    if (!counts.firstTracked)
      counts.firstTracked = i;
    else if (!rows[i - 1].tracked)
      counts.reinitialisations.push_back(i);
  }
  return counts;
}

// Counts refusals by reason, the text between the first ": " after the marker and the next ";" or
// the end. So "Auto-initialisation refused here: too dark; 0.2" counts for "too dark". Messages
// without a colon or with an empty reason are skipped.
RefusalCounts countRefusals(const std::vector<std::string>& messages)
{
  static const std::string marker = "Auto-initialisation refused ";
  std::map<std::string, long> counts;
  for (const std::string& message : messages) {
    const std::size_t at = message.find(marker);
    if (at == std::string::npos)
      continue;
    const std::size_t colon = message.find(": ", at + marker.size());
    if (colon == std::string::npos)
      continue;
    const std::size_t end = message.find(';', colon + 2);
    const std::string reason = message.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
    if (!reason.empty())
      ++counts[reason];
  }
  RefusalCounts sorted(counts.begin(), counts.end());
  // Most frequent first. The map delivers the reasons in alphabetical order and the stable sort
  // keeps that order among equal counts, so the same messages give the same text.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

std::string summaryText(const Options& options, const std::vector<PoseRow>& rows, const TrackingCounts& counts,
                        const RunTimes& times, const RefusalCounts& refusals)
{
  std::string text = "movie: " + options.movie + "\n";
  text += "frames read: " + std::to_string(counts.frames) + "\n";
  text += "frames tracked: " + std::to_string(counts.tracked) + "\n";
  if (counts.firstTracked) {
    // The counts must come from these same rows, since firstTracked is an index into them and not
    // a frame number.
    const PoseRow& first = rows[*counts.firstTracked];
    text += "first tracked frame: " + std::to_string(first.frame) + " (" + format("%.2f", first.seconds) + " s)\n";
  } else {
    text += "first tracked frame: none\n";
  }
  text += "frames lost after it: " + std::to_string(counts.lostAfterFirst) + "\n";
  text += "re-initialisations: " + std::to_string(counts.reinitialisations.size()) + "\n";
  // At least 1, so that a run without frames does not divide by zero.
  const double frames = std::max<double>(1.0, static_cast<double>(counts.frames));
  // Example: 2 seconds for 50 frames are 40.0 ms per frame, and 1000 / 40 gives 25.00 frames/s.
  const double wall_ms = times.wallSeconds * 1000.0 / frames;
  const std::string where = options.oneCore ? "on one core" : "on " + std::to_string(times.processors) + " processors";
  text += "time per frame " + where + ": " + format("%.1f", wall_ms) + " ms (" +
          format("%.2f", wall_ms > 0 ? 1000.0 / wall_ms : 0.0) + " frames/s), " +
          (options.recordDisplay ? "display recording included" : "without display recording") + "\n";
  text += "CPU time per frame: " + format("%.1f", times.cpuSeconds * 1000.0 / frames) + " ms\n";
  for (const auto& [reason, count] : refusals)
    text += "auto-initialisation refused (" + reason + "): " + std::to_string(count) + "\n";
  return text;
}

// -- The run

void run(const Options& options, std::FILE* terminal)
{
  // The movie is checked before the output folder is made, so a mistyped name leaves no new folder
  // behind.
  const QFileInfo movie(QString::fromStdString(options.movie));
  if (!movie.exists())
    throw TrackMovieError("cannot read movie " + options.movie + ": no such file");
  if (!movie.isFile() || !movie.isReadable())
    throw TrackMovieError("cannot read movie " + options.movie + ": not a readable file");

  prepareOutputFolder(options.out);

  LogCapture capture;
  Interface api(capture);
  const ovStringHandle movie_name = api.string(movie.absoluteFilePath());
  const ovStringHandle out_name = api.string(QFileInfo(QString::fromStdString(options.out)).absoluteFilePath());
  std::uint32_t flags = OV_API_FILE_TRACK_FLAG_LOG_FILES;
  // The window's recording is compressed as it is written, at the recorder's real-time bit
  // rate (at most 1 Mbit/s): a few MB for the sample movie, the overlays sharp. Recompressed
  // afterwards it would keep the uncompressed rate, some 350 kB a frame.
  if (options.recordDisplay)
    flags |= OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY | OV_API_FILE_TRACK_FLAG_REALTIME_COMPRESSION;
  const std::int32_t field_of_view = kFieldOfViewDeg;
  const ovCameraVideoFormat format = api.movieFormat(movie_name, field_of_view);
  // Checked before the tracker is made, so a movie that is too small fails with its size in the
  // message.
  if (format.res.w < kSmallestSearchWidth || format.res.h < kSmallestSearchHeight)
    throw TrackMovieError("movie " + options.movie + " is " + std::to_string(format.res.w) + " \u00d7 " +
                          std::to_string(format.res.h) + "; the face search needs at least " +
                          std::to_string(kSmallestSearchWidth) + " \u00d7 " + std::to_string(kSmallestSearchHeight));
  const double frame_rate = format.frame_rate;

  const auto started = std::chrono::steady_clock::now();
  const double cpu_started = processCpuSeconds();
  // Used again at the end: the messages since this mark, over the tracker's whole life, supply the
  // refusals for the summary and refusals.txt.
  const std::size_t mark = capture.mark();
  api.check(ovFileTrackerCreate(&api.tracker(), OV_API_FILE_TRACK_MODE_ALL_FRAMES, movie_name, out_name, flags,
                                nullptr, &field_of_view, nullptr, nullptr),
            "ovFileTrackerCreate", mark);
  // The engine names the level-0 model variants it found when it is made.
  if (!capture.anySince(mark, "Face search level-0 models: cdefault"))
    throw TrackMovieError("no face model library for ordinary cameras: the level-0 \"cdefault\" face search "
                          "library is not installed beside libposekit40.so");

  EodLog log(folderFile(folderFile(options.out, "Logfiles"), "eod.txt"));
  auto last_progress = started;
  long tracked_so_far = 0;
  // The carriage return redraws the same terminal line; the last call ends it with a line break.
  // The frame number shown stops at the --frames limit even when the log already holds more rows.
  const auto progress = [&](bool last) {
    if (!terminal)
      return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t done = options.frames ? std::min<std::size_t>(log.rowCount(), *options.frames) : log.rowCount();
    std::fprintf(terminal, "\rframes %zu, %.1f frames/s, tracked %ld%s", done,
                 seconds > 0 ? static_cast<double>(done) / seconds : 0.0, tracked_so_far, last ? "\n" : "");
    std::fflush(terminal);
  };
  // Stands for a column not yet looked up, because the header may not be written when the first
  // polls happen.
  const std::size_t state_column_unknown = static_cast<std::size_t>(-1);
  std::size_t state_column = state_column_unknown;
  std::size_t counted = 0;
  // Reads what is new in the log and counts its tracked rows. counted carries over between calls,
  // so a row is counted once, and rows beyond the --frames limit are left out. A row can exist
  // only after the header, so the column is known by the time the loop uses it.
  const auto follow = [&] {
    log.poll();
    if (state_column == state_column_unknown && !log.columns().empty())
      state_column = log.column("TRACK_STATE");
    const std::size_t limit = options.frames ? std::min<std::size_t>(log.rowCount(), *options.frames) : log.rowCount();
    for (; counted < limit; ++counted)
      tracked_so_far += log.value(counted, state_column) != 0 ? 1 : 0;
  };

  // Ends when the tracker reports completion or the log holds the frames asked for. In the second
  // case the tracker is still at work and the destruction below stops it.
  for (std::int32_t complete = 0; !complete;) {
    const std::size_t wait_mark = capture.mark();
    api.check(ovFileTrackerWaitComplete(api.tracker(), kWaitMs, &complete), "ovFileTrackerWaitComplete", wait_mark);
    follow();
    if (options.frames && log.rowCount() >= static_cast<std::size_t>(*options.frames))
      break;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress > std::chrono::milliseconds(500)) {
      progress(false);
      last_progress = now;
    }
  }
  // Destroying the tracker closes the log and finishes the recording.
  const std::size_t destroy_mark = capture.mark();
  // Called directly and not through destroyTracker, so that its return code can be checked. The
  // handle is cleared before the check, because a throw there runs Interface's destructor, which
  // would otherwise destroy the tracker again.
  const ovReturnCode destroyed = ovFileTrackerDestroy(&api.tracker());
  api.tracker() = nullptr;
  api.check(destroyed, "ovFileTrackerDestroy", destroy_mark);
  RunTimes times;
  // Taken after the destruction, so the time for finishing the recording is included.
  times.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  times.cpuSeconds = processCpuSeconds() - cpu_started;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the processors the affinity mask allows, which can be fewer than the machine has; 1 is
  // assumed when the mask cannot be read.
  times.processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  // Once more after the destruction, to take in rows written since the last poll in the loop;
  // poseRows reads just what has been polled.
  follow();
  progress(true);

  const std::optional<std::size_t> count =
      options.frames ? std::optional<std::size_t>(static_cast<std::size_t>(*options.frames)) : std::nullopt;
  const std::vector<PoseRow> rows = poseRows(log, frame_rate, count);
  // Reached with a header but no rows; a log without a header has already failed in poseRows for
  // its first missing column.
  if (rows.empty())
    throw TrackMovieError("the tracker logged no frame of " + options.movie);
  const TrackingCounts counts = countTracking(rows);
  writePoseCsv(rows, folderFile(options.out, "pose.csv"));
  savePosePlot(rows, counts, folderFile(options.out, "pose.png"));
  const std::vector<std::string> messages = capture.messagesSince(mark);
  writeText(folderFile(options.out, "summary.txt"), summaryText(options, rows, counts, times, countRefusals(messages)));
  // Keeps the full messages, including those countRefusals skips for want of a reason. The file is
  // written even when there are none, so an earlier run's refusals do not remain in the folder.
  std::string refusals;
  for (const std::string& message : messages)
    if (message.find("Auto-initialisation refused ") != std::string::npos)
      refusals += message + "\n";
  writeText(folderFile(options.out, "refusals.txt"), refusals);
}

} // namespace posekit::trackmovie
