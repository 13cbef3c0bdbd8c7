// The program's pieces on small fixtures: its arguments, the tracker's log read as it grows,
// the angles of a rotation, the pose rows with their CSV and counts, the summary and the plot.

#include "PosePlot.h"
#include "TrackMovie.h"
#include "TrackMovieTesting.h"

#include "posekit/outputdata/GeomUtils.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace track_movie_test {

using namespace posekit::trackmovie;
using trackmovie_test::greyVariance;

// Puts the program's name in front of the words, so that they begin at argv[1] as they do from a
// shell. The vector holds exactly argc pointers, without the null pointer that follows them in a
// real main(), so parseArguments must stop at argc.
Options parse(const std::vector<const char*>& words)
{
  std::vector<const char*> argv{"posekit-trackmovie"};
  argv.insert(argv.end(), words.begin(), words.end());
  return parseArguments(static_cast<int>(argv.size()), argv.data());
}

// Turns a refusal into a text that can be compared. Words that parse give "(accepted)", which
// equals none of the expected messages, so a case accepted by mistake fails its comparison. An
// exception of another type passes through and fails the test.
std::string parseError(const std::vector<const char*>& words)
{
  try {
    parse(words);
  } catch (const TrackMovieError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(TrackMovieArguments, OptionsAndTheirErrors)
{
  const Options all = parse({"take.mp4", "--out", "here", "--frames", "300", "--one-core", "--no-display"});
  EXPECT_EQ(all.movie, "take.mp4");
  EXPECT_EQ(all.out, "here");
  // Stops the test here if the option is empty, as the next line dereferences it.
  ASSERT_TRUE(all.frames);
  EXPECT_EQ(*all.frames, 300);
  EXPECT_TRUE(all.oneCore);
  EXPECT_FALSE(all.recordDisplay);

  const Options plain = parse({"take.mp4"});
  EXPECT_EQ(plain.out, ".");
  EXPECT_FALSE(plain.frames);
  EXPECT_FALSE(plain.oneCore);
  EXPECT_TRUE(plain.recordDisplay);

  const struct
  {
    std::vector<const char*> words;
    const char* error;
  } cases[] = {
      {{}, "no movie given"},
      {{"a.mp4", "b.mp4"}, "one movie only, not also b.mp4"},
      {{"a.mp4", "--frames"}, "--frames needs a value"},
      {{"a.mp4", "--frames", "0"}, "--frames needs a positive whole number, not '0'"},
      {{"a.mp4", "--frames", "12x"}, "--frames needs a positive whole number, not '12x'"},
      {{"a.mp4", "--out", ""}, "--out needs a folder, not an empty text"},
      {{"a.mp4", "--fast"}, "unknown option --fast"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseError(c.words), c.error);
}

/// One eod.txt line: each cell padded to 15 characters and followed by a blank.
std::string eodLine(const std::vector<std::string>& cells)
{
  std::string line;
  // The width is a minimum: "FRAME_NUM" (9 characters) gets 6 blanks in front, and a cell of 15 or
  // more gets none. The comparison comes first because size() is unsigned, and 15 - 16 would wrap
  // to a huge count of blanks.
  for (const std::string& cell : cells)
    line += std::string(cell.size() < 15 ? 15 - cell.size() : 0, ' ') + cell + " ";
  return line + "\n";
}

// eodRow() lists its values in this order, so a column added or moved here must be added or moved
// there too. The "11 columns" expected in an error below is the length of this list.
const std::vector<std::string> kColumns{"FRAME_NUM",    "TRACK_STATE",  "HPOS_FILT_X",  "HPOS_FILT_Y",
                                        "HPOS_FILT_Z",  "HROT_FILT_Q0", "HROT_FILT_Q1", "HROT_FILT_Q2",
                                        "HROT_FILT_Q3", "HPOS_CONF",    "MODEL_QUAL"};

/// A log row of a frame: tracked with the pose of these angles (radians, about x, y, z) or not.
std::vector<std::string> eodRow(int frame, bool tracked, double x, double y, double z,
                                std::vector<double> angles = {0, 0, 0})
{
  // A frame that is not tracked ignores the pose passed in and gets the identity rotation with
  // zeros for state, position and confidence, so a caller can pass the same arguments for both
  // kinds of frame.
  const std::vector<double> q = tracked ? ov::eod::utils::eulerToQuaternion(angles) : std::vector<double>{1, 0, 0, 0};
  std::vector<double> values{double(frame), tracked ? 5.0 : 0.0, tracked ? x : 0, tracked ? y : 0, tracked ? z : 0,
                             q[0], q[1], q[2], q[3], tracked ? 0.75 : 0.0, 0.5};
  std::vector<std::string> cells;
  for (const double v : values) {
    std::ostringstream text;
    // The stream's default of 6 significant digits could put the angles read back off by more than
    // the 1e-6 degrees the pose test allows.
    text.precision(12);
    text << v;
    cells.push_back(text.str());
  }
  return cells;
}

TEST(TrackMovieLog, ReadAsItGrowsCompleteLinesOnly)
{
  QTemporaryDir folder;
  const std::string path = folder.filePath(QStringLiteral("eod.txt")).toStdString();
  // The log is made before its file exists, and polling it then is no error but gives no rows.
  EodLog log(path);
  EXPECT_EQ(log.poll(), 0u) << "no file yet";
  std::ofstream file(path, std::ios::binary);
  const std::string first = eodLine(eodRow(0, false, 0, 0, 0));
  // A padded cell and its blank take 16 characters, so a cut at 20 ends the text inside the second
  // cell. The header is complete and can be read already; the row cannot.
  file << eodLine(kColumns) << first.substr(0, 20);
  file.flush();
  EXPECT_EQ(log.poll(), 0u) << "half a row";
  EXPECT_EQ(log.columns(), kColumns);
  // Completes the row begun above and adds a whole one, so the next poll finds two. poll() answers
  // the rows new since the last call, rowCount() all of them.
  file << first.substr(20) << eodLine(eodRow(1, true, 0.01, -0.02, 0.6));
  file.flush();
  EXPECT_EQ(log.poll(), 2u);
  EXPECT_EQ(log.poll(), 0u);
  EXPECT_EQ(log.rowCount(), 2u);
  EXPECT_EQ(log.value(1, log.column("TRACK_STATE")), 5.0);
  EXPECT_DOUBLE_EQ(log.value(1, log.column("HPOS_FILT_Z")), 0.6);
  try {
    log.column("NO_SUCH");
    ADD_FAILURE() << "a missing column was found";
  } catch (const TrackMovieError& e) {
    EXPECT_EQ(std::string(e.what()), path + " has no column NO_SUCH");
  }
}

TEST(TrackMovieLog, RowsThatAreNotNumbersOrDoNotFitTheColumnsAreErrors)
{
  const struct
  {
    std::string row;
    std::string error;
  } cases[] = {
      {eodLine({"1", "2"}), "line 2: 2 values for 11 columns"},
      {eodLine({"1", "0", "0", "0", "0", "1", "0", "0", "0", "x0", "0"}), "line 2: 'x0' in column HPOS_CONF is not a number"},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("eod.txt")).toStdString();
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the log is polled.
    std::ofstream(path, std::ios::binary) << eodLine(kColumns) << c.row;
    EodLog log(path);
    try {
      log.poll();
      ADD_FAILURE() << "accepted " << c.row;
    } catch (const TrackMovieError& e) {
      EXPECT_EQ(std::string(e.what()), path + " " + c.error);
    }
  }
}

// The angles are those the library's own conversion turns into the quaternion (x, then y,
// then z, as the head pose record has them), all 0 for a head facing the camera.
TEST(TrackMovieAngles, TheLibrarysEulerAnglesComeBack)
{
  const double degree = M_PI / 180.0;
  // The angle about y stays within 90 degrees either way and the others within 180, where a
  // rotation has just one such triple; at 90 about y, x and z could no longer be told apart. The
  // last case comes close to that limit.
  const std::vector<std::vector<double>> cases{
      {0, 0, 0}, {10, 0, 0}, {0, -20, 0}, {0, 0, 30}, {12, -25, 7}, {-40, 60, -170}, {5, 85, 0}};
  for (const std::vector<double>& angles : cases) {
    const std::vector<double> q =
        ov::eod::utils::eulerToQuaternion({angles[0] * degree, angles[1] * degree, angles[2] * degree});
    double about_x = 0, about_y = 0, about_z = 0;
    eulerDegrees(q[0], q[1], q[2], q[3], about_x, about_y, about_z);
    EXPECT_NEAR(about_x, angles[0], 1e-6) << angles[0] << " " << angles[1] << " " << angles[2];
    EXPECT_NEAR(about_y, angles[1], 1e-6) << angles[0] << " " << angles[1] << " " << angles[2];
    EXPECT_NEAR(about_z, angles[2], 1e-6) << angles[0] << " " << angles[1] << " " << angles[2];
  }
}

/// A log of frames 0 to 7: not tracked, tracked twice, lost once, tracked, lost twice, tracked.
struct SmallRun
{
  SmallRun() : log(folder.filePath(QStringLiteral("eod.txt")).toStdString())
  {
    const bool tracked[] = {false, true, true, false, true, false, false, true};
    std::ofstream file(folder.filePath(QStringLiteral("eod.txt")).toStdString(), std::ios::binary);
    file << eodLine(kColumns);
    for (int f = 0; f < 8; ++f)
      file << eodLine(eodRow(f, tracked[f], 0.01 * f, -0.02, 0.5 + 0.01 * f, {0.1, -0.2, 0.05}));
    // Closing writes out the buffered rows; without it the poll could miss the last ones.
    file.close();
    log.poll();
  }
  // Must stay declared before the log: members are made in this order, and the log's path is taken
  // from the folder.
  QTemporaryDir folder;
  EodLog log;
};

TEST(TrackMoviePoses, RowsCsvAndCounts)
{
  SmallRun run;
  const std::vector<PoseRow> rows = poseRows(run.log, 25.0);
  ASSERT_EQ(rows.size(), 8u);
  // The third argument is an upper limit: 3 cuts the eight rows short, 30 leaves them as they are.
  EXPECT_EQ(poseRows(run.log, 25.0, 3).size(), 3u);
  EXPECT_EQ(poseRows(run.log, 25.0, 30).size(), 8u);
  EXPECT_DOUBLE_EQ(rows[5].seconds, 0.2);
  EXPECT_TRUE(rows[4].tracked);
  EXPECT_NEAR(rows[4].x, 0.04, 1e-12);
  // Pitch is the angle about x, yaw about y and roll about z, while the CSV puts yaw first.
  EXPECT_NEAR(rows[4].pitch, 0.1 * 180 / M_PI, 1e-6);
  EXPECT_NEAR(rows[4].yaw, -0.2 * 180 / M_PI, 1e-6);
  EXPECT_NEAR(rows[4].roll, 0.05 * 180 / M_PI, 1e-6);
  EXPECT_DOUBLE_EQ(rows[4].confidence, 0.75);

  // Frames 1, 2, 4 and 7 are tracked. Frames 3, 5 and 6 count as lost, but frame 0 does not, as it
  // comes before the first tracked one. Frames 4 and 7 follow a lost frame and so are
  // re-initialisations; frame 1 is the first start and is not.
  const TrackingCounts counts = countTracking(rows);
  EXPECT_EQ(counts.frames, 8);
  EXPECT_EQ(counts.tracked, 4);
  ASSERT_TRUE(counts.firstTracked);
  EXPECT_EQ(*counts.firstTracked, 1u);
  EXPECT_EQ(counts.lostAfterFirst, 3);
  EXPECT_EQ(counts.reinitialisations, (std::vector<std::size_t>{4, 7}));
  EXPECT_EQ(countTracking({}).tracked, 0);
  EXPECT_FALSE(countTracking({}).firstTracked);

  const std::string csv = run.folder.filePath(QStringLiteral("pose.csv")).toStdString();
  writePoseCsv(rows, csv);
  std::ifstream in(csv);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "frame,time_s,tracked,x_m,y_m,z_m,yaw_deg,pitch_deg,roll_deg,confidence");
  // An untracked frame leaves its six pose cells empty, so that its zeros cannot be taken for a
  // measured pose.
  EXPECT_EQ(lines[1], "0,0.000,0,,,,,,,0.000");
  // Frame 4 at 25 frames/s is 0.160 s, its depth 0.5 + 0.04 m, and -0.2, 0.1 and 0.05 radians are
  // -11.46, 5.73 and 2.86 degrees.
  EXPECT_EQ(lines[5], "4,0.160,1,0.0400,-0.0200,0.5400,-11.46,5.73,2.86,0.750");

  Options options;
  options.movie = "take.mp4";
  RunTimes times;
  // Over 8 frames, 0.8 s is 100 ms a frame or 10 frames/s, and 0.4 s of CPU time is 50 ms a frame.
  times.wallSeconds = 0.8;
  times.cpuSeconds = 0.4;
  times.processors = 8;
  const std::string summary = summaryText(options, rows, counts, times);
  EXPECT_EQ(summary, "movie: take.mp4\n"
                     "frames read: 8\n"
                     "frames tracked: 4\n"
                     "first tracked frame: 1 (0.04 s)\n"
                     "frames lost after it: 3\n"
                     "re-initialisations: 2\n"
                     "time per frame on 8 processors: 100.0 ms (10.00 frames/s), display recording included\n"
                     "CPU time per frame: 50.0 ms\n");
  // The option decides the wording: the times still say 8 processors.
  options.oneCore = true;
  options.recordDisplay = false;
  EXPECT_NE(summaryText(options, rows, counts, times)
                .find("time per frame on one core: 100.0 ms (10.00 frames/s), without display recording\n"),
            std::string::npos);
}

// The plot: its size, the shaded lost stretches and the re-initialisation marks at their times.
TEST(TrackMoviePlot, PanelsShadeLostStretchesAndMarkRestarts)
{
  SmallRun run;
  const std::vector<PoseRow> rows = poseRows(run.log, 25.0);
  const QImage plot = drawPosePlot(rows, countTracking(rows));
  ASSERT_EQ(plot.width(), kPlotWidth);
  ASSERT_EQ(plot.height(), kPlotHeight);
  EXPECT_GT(greyVariance(plot), 100.0);
  // The plot area spans frame 0's time at its left to the last frame's at its right; the
  // lost stretch of frames 5 and 6 is shaded grey inside both panels.
  int grey = 0, orange = 0;
  // Counts over the whole picture: the grey must match exactly, the orange only fall within a
  // range. The limits below are minimums, which show that shading and marks are there but not
  // where.
  for (int y = 0; y < kPlotHeight; ++y)
    for (int x = 0; x < kPlotWidth; ++x) {
      const QColor c = plot.pixelColor(x, y);
      grey += c.red() == 225 && c.green() == 225 && c.blue() == 225;
      orange += c.red() > 230 && c.green() > 100 && c.green() < 150 && c.blue() < 40;
    }
  EXPECT_GT(grey, 10000);
  EXPECT_GT(orange, 200);
  for (const std::vector<double>& ticks : {axisTicks(0, 10, 5), axisTicks(-3.2, 7.9, 6)}) {
    // At least three ticks make two steps to compare, and make ticks[1] safe to read.
    ASSERT_GE(ticks.size(), 3u);
    for (std::size_t i = 1; i < ticks.size(); ++i)
      EXPECT_NEAR(ticks[i] - ticks[i - 1], ticks[1] - ticks[0], 1e-9);
  }
  // The 5 gives five steps of 2 and so six ticks, both ends included.
  EXPECT_EQ(axisTicks(0, 10, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
}

} // namespace track_movie_test
