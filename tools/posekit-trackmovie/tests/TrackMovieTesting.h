#pragma once
// Running posekit-trackmovie and posekit-contactsheet as a user does, and reading what they
// write: pose.csv, summary.txt and the pictures.

#include "SampleTesting.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace trackmovie_test {

struct ProgramRun
{
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// Runs the program to its end (at most `limit_ms`).
inline ProgramRun runProgram(const char* program, const QStringList& arguments, int limit_ms = 600000)
{
  QProcess process;
  process.start(QString::fromLocal8Bit(program), arguments);
  ProgramRun run;
  if (!process.waitForStarted(60000) || !process.waitForFinished(limit_ms)) {
    process.kill();
    process.waitForFinished(10000);
    run.err = "did not finish";
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

/// One line of pose.csv; the pose only when tracked.
struct CsvRow
{
  long frame = -1;
  double seconds = 0;
  bool tracked = false;
  std::vector<std::string> cells;
  double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0;
};

/// The rows of pose.csv after its header, which must be the one given.
inline std::vector<CsvRow> readCsv(const std::string& path, std::string& header)
{
  std::ifstream in(path);
  std::vector<CsvRow> rows;
  if (!std::getline(in, header))
    return rows;
  for (std::string line; std::getline(in, line);) {
    CsvRow row;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');)
      row.cells.push_back(cell);
    if (!line.empty() && line.back() == ',')
      row.cells.emplace_back();
    if (row.cells.size() == 10) {
      row.frame = std::stol(row.cells[0]);
      row.seconds = std::stod(row.cells[1]);
      row.tracked = row.cells[2] == "1";
      if (row.tracked) {
        row.x = std::stod(row.cells[3]);
        row.y = std::stod(row.cells[4]);
        row.z = std::stod(row.cells[5]);
        row.yaw = std::stod(row.cells[6]);
        row.pitch = std::stod(row.cells[7]);
        row.roll = std::stod(row.cells[8]);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

/// The "key: value" lines of a text.
inline std::map<std::string, std::string> keyedLines(const std::string& text)
{
  std::map<std::string, std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos)
      found[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return found;
}

inline std::string fileText(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

/// The variance of the picture's grey values.
inline double greyVariance(const QImage& picture)
{
  double sum = 0, squares = 0;
  const double n = double(picture.width()) * picture.height();
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const double v = qGray(picture.pixel(x, y));
      sum += v;
      squares += v * v;
    }
  return n > 0 ? squares / n - (sum / n) * (sum / n) : 0.0;
}

/// What the CSV's rows count as the summary counts them.
struct CsvCounts
{
  long frames = 0, tracked = 0, lostAfterFirst = 0, reinitialisations = 0;
  std::optional<long> firstTracked;
};

inline CsvCounts countCsv(const std::vector<CsvRow>& rows)
{
  CsvCounts c;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ++c.frames;
    if (!rows[i].tracked) {
      c.lostAfterFirst += c.firstTracked ? 1 : 0;
      continue;
    }
    ++c.tracked;
    if (!c.firstTracked)
      c.firstTracked = rows[i].frame;
    else if (!rows[i - 1].tracked)
      ++c.reinitialisations;
  }
  return c;
}

/// The leading whole number of a summary value ("5 (0.20 s)" gives 5).
inline long leadingNumber(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

} // namespace trackmovie_test
