#pragma once
// posekit-trackmovie: the head tracked through a movie by the library's offline file tracker,
// as a client program sees it, through the C interface's public header and libposekit40.so
// alone. The tracker writes its log files and, unless asked not to, the recording of its
// display (the tracked head's axes, landmarks, face mask and frame numbers drawn on every
// frame); from the log's eod.txt this program makes pose.csv, pose.png and summary.txt.
//
// The pieces are separate so that the tests can reach them: the arguments, the log read as
// it grows, the pose of each frame, the counts of tracked, lost and re-initialised frames,
// the CSV and the summary (the plot is PosePlot.h); run() is the whole program.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::trackmovie {

/// A failure the program reports in one line and ends with exit code 1.
class TrackMovieError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct Options
{
  std::string movie;
  /// The folder of the outputs (made when missing).
  std::string out = ".";
  /// Only this many frames from the start; all when absent.
  std::optional<long> frames;
  /// One processor for the whole process, and one thread for the library's loops.
  bool oneCore = false;
  /// The display is recorded (off with --no-display, to time the tracking alone).
  bool recordDisplay = true;
};

/// MOVIE [--out FOLDER] [--frames N] [--one-core] [--no-display] (argv[0] is the program).
/// - throws TrackMovieError naming the argument that is wrong or missing.
Options parseArguments(int argc, const char* const* argv);

/// The usage line.
const char* usage();

/// The tracker's eod.txt as it grows: a line of column names, then one line of values per
/// frame, each cell padded to 15 characters and followed by a blank.
class EodLog
{
public:
  explicit EodLog(std::string path);

  /// Reads the complete lines appended since the last call (none while the file is missing)
  /// and answers how many rows they added.
  /// - throws TrackMovieError "<path> line N: ..." for a row whose values are not numbers or
  ///   do not match the column names.
  std::size_t poll();

  const std::vector<std::string>& columns() const { return _columns; }
  std::size_t rowCount() const { return _rows.size(); }
  /// The position of the first column of that name.
  /// - throws TrackMovieError "<path> has no column NAME".
  std::size_t column(const std::string& name) const;
  double value(std::size_t row, std::size_t column) const { return _rows.at(row).at(column); }

private:
  void addLine(const std::string& line);

  std::string _path;
  std::int64_t _offset = 0;
  std::string _partial;
  long _lines = 0;
  std::vector<std::string> _columns;
  std::vector<std::vector<double>> _rows;
};

/// One frame of pose.csv. The pose is meaningful only when tracked.
struct PoseRow
{
  long frame = 0;
  double seconds = 0.0;
  bool tracked = false;
  double x = 0.0, y = 0.0, z = 0.0;
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
  double confidence = 0.0;
};

/// The angles in degrees about x, y and z of the rotation Rx · Ry · Rz of the unit quaternion
/// (w, x, y, z), as the head pose record of the C interface gives them: all 0 for a head
/// facing the camera.
void eulerDegrees(double w, double x, double y, double z, double& about_x, double& about_y, double& about_z);

/// The pose rows of the log's first `count` rows (all when absent), from the columns
/// FRAME_NUM, TRACK_STATE, HPOS_FILT_X, _Y, _Z, HROT_FILT_Q0 to Q3 and HPOS_CONF: pitch about
/// x, yaw about y, roll about z; the time is the frame's number over the movie's frame rate
/// (the frame numbers are the movie's own).
/// - throws TrackMovieError for a missing column.
std::vector<PoseRow> poseRows(const EodLog& log, double frame_rate,
                              std::optional<std::size_t> count = std::nullopt);

/// pose.csv: "frame,time_s,tracked,x_m,y_m,z_m,yaw_deg,pitch_deg,roll_deg,confidence", then one
/// line per row; an untracked frame leaves its pose cells empty.
/// - throws TrackMovieError "cannot write <path>".
void writePoseCsv(const std::vector<PoseRow>& rows, const std::string& path);

/// What the rows tell of the tracking.
struct TrackingCounts
{
  long frames = 0;
  long tracked = 0;
  /// The row of the first tracked frame.
  std::optional<std::size_t> firstTracked;
  /// Untracked frames after the first tracked one.
  long lostAfterFirst = 0;
  /// The rows where tracking starts again after a lost stretch.
  std::vector<std::size_t> reinitialisations;
};

TrackingCounts countTracking(const std::vector<PoseRow>& rows);

/// The run's times, measured from the tracker's creation to its destruction.
struct RunTimes
{
  double wallSeconds = 0.0;
  /// The process's CPU time, user and system.
  double cpuSeconds = 0.0;
  /// The processors the process may run on.
  int processors = 1;
};

/// summary.txt's text: frames read and tracked, the first tracked frame, frames lost after it,
/// re-initialisations, the mean wall time per frame (on one core with --one-core; with or
/// without the display recording) and the CPU time per frame.
std::string summaryText(const Options& options, const std::vector<PoseRow>& rows, const TrackingCounts& counts,
                        const RunTimes& times);

/// The whole program; `terminal` gets the progress line (null: none).
/// - throws TrackMovieError for what makes it fail: the movie missing or unreadable, a call of
///   the C interface that fails (its return code and the messages the library logged), no
///   face model library for ordinary cameras, an output that cannot be written.
void run(const Options& options, std::FILE* terminal);

} // namespace posekit::trackmovie
