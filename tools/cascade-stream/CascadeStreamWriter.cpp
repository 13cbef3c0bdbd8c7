/*
 * Turns a Cascade into the big-endian bytes of a classifier stream and saves such bytes to disk.
 * check runs before the first byte and throws StreamError, so a refused cascade writes nothing and
 * the later casts to qint8 lose nothing in the points. weightPattern and featurePoints belong
 * together: both go by the rectangle type, and the n-th weight is for the n-th point. cascadeFile
 * puts a short header before what writeCascadeData writes.
 */
#include "CascadeStreamWriter.h"

#include "posekit/foundation/DataStreamIo.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>

#include <cmath>

namespace posekit::cascadestream {

namespace {

// Used for the stream's setting and written into the file's header, so the two agree. At this
// version QDataStream writes a float in 4 bytes; from version 12 on it would follow the stream's
// precision setting.
constexpr int kStreamVersion = 11;
constexpr qint8 kBits = 8;
constexpr qint8 kPerceptronType = 0;
constexpr qint8 kConfidenceBinsType = 1;

// One point for each weight, and it throws for a type outside 0 to 4.
std::size_t pointCount(int type)
{
  return weightPattern(type).size();
}

void check(const Cascade& cascade)
{
  const int cols = cascade.window_size[0];
  const int rows = cascade.window_size[1];
  // Coordinates are stored as qint8, whose largest value is 127; a side of 127 corners has
  // coordinates 0 to 126.
  if (cols < 2 || rows < 2 || cols > 127 || rows > 127)
    throw StreamError("the window of " + std::to_string(cols) + " x " + std::to_string(rows) +
                      " corners is not 2 to 127 corners a side");
  for (std::size_t s = 0; s < cascade.stages.size(); ++s) {
    const Stage& stage = cascade.stages[s];
    const std::string where = "stage " + std::to_string(s);
    const std::size_t members = stage.perceptrons.size() + stage.bins.size();
    if (members == 0)
      throw StreamError(where + ": a stage needs at least one weak classifier");
    // The writer puts one type byte before all weak classifiers of a stage, so a stage cannot hold
    // both kinds.
    if (!stage.perceptrons.empty() && !stage.bins.empty())
      throw StreamError(where + ": perceptrons and response bins in one stage");
    // The writer uses the number of features as the number of weak classifiers too, so a
    // difference would make the counts in the stream wrong.
    if (stage.features.size() != members)
      throw StreamError(where + ": " + std::to_string(stage.features.size()) + " features for " +
                        std::to_string(members) + " weak classifiers");
    for (std::size_t i = 0; i < stage.features.size(); ++i) {
      const Feature& f = stage.features[i];
      const std::string member = where + ", feature " + std::to_string(i);
      // The range is tested first, because pointCount would throw for an unknown type with a
      // message that names neither stage nor feature.
      if (f.type < 0 || f.type > 4 || f.points.size() != pointCount(f.type))
        throw StreamError(member + ": type " + std::to_string(f.type) + " with " +
                          std::to_string(f.points.size()) + " points");
      for (const auto& p : f.points)
        if (p[0] < 0 || p[0] >= cols || p[1] < 0 || p[1] >= rows)
          throw StreamError(member + ": a point lies outside the window");
    }
    for (std::size_t i = 0; i < stage.perceptrons.size(); ++i)
      if (stage.perceptrons[i].parity != 1 && stage.perceptrons[i].parity != -1)
        throw StreamError(where + ", perceptron " + std::to_string(i) + ": parity " +
                          std::to_string(stage.perceptrons[i].parity));
    for (std::size_t i = 0; i < stage.bins.size(); ++i) {
      const BinsMember& b = stage.bins[i];
      // The negated comparison also refuses a bound that is NaN, for which "greater than" is
      // false.
      if (b.labels.empty() || !(b.maximum - b.minimum > 0.0f))
        throw StreamError(where + ", response bins " + std::to_string(i) +
                          ": no labels or no range");
    }
  }
}

} // namespace

const std::vector<int>& weightPattern(int type)
{
  // Each pattern adds up to 0, so equal values at all points cancel out. Applied to the corners of
  // an integral image, type 0 gives the left half minus the right half, and type 2 the outer
  // thirds minus twice the middle one. Reordering a row calls for the same change in
  // featurePoints.
  static const std::vector<int> patterns[5] = {
      {1, -2, -1, 2, 1, -1},           {1, -2, -1, 2, 1, -1},        {1, -3, -1, 3, 3, -1, -3, 1},
      {1, -2, 1, -2, 4, -2, 1, -2, 1}, {1, -3, -1, 3, 3, -1, -3, 1},
  };
  if (type < 0 || type > 4)
    throw StreamError("rectangle type " + std::to_string(type) + " is not 0 to 4");
  return patterns[type];
}

// Cuts the rectangle into the equal parts of its type and lists the corners in the order of the
// weights. Type 0 at (2, 3) with w 4 and h 5 has the edges x 2, 4, 6 and y 3, 8, which gives
// (2,3), (4,3), (2,8), (4,8), (6,3), (6,8). A width of 5 cannot be halved and gives an empty list.
// The window is not looked at here; check refuses points outside it.
std::vector<std::array<int, 2>> featurePoints(int type, int x0, int y0, int w, int h)
{
  // Appends parts + 1 edges, both ends included. The division leaves no remainder, as uneven
  // extents were turned away before it.
  auto split = [](int start, int extent, int parts, std::vector<int>& out) {
    if (extent % parts != 0)
      return false;
    for (int i = 0; i <= parts; ++i)
      out.push_back(start + i * extent / parts);
    return true;
  };
  std::vector<int> x, y;
  switch (type) {
  case 0:
    if (!split(x0, w, 2, x) || !split(y0, h, 1, y))
      return {};
    return {{x[0], y[0]}, {x[1], y[0]}, {x[0], y[1]}, {x[1], y[1]}, {x[2], y[0]}, {x[2], y[1]}};
  case 1:
    if (!split(x0, w, 1, x) || !split(y0, h, 2, y))
      return {};
    // Starts at the lower right corner, so the weights of type 0 give the lower half minus the
    // upper half here.
    return {{x[1], y[2]}, {x[1], y[1]}, {x[0], y[2]}, {x[0], y[1]}, {x[1], y[0]}, {x[0], y[0]}};
  case 2:
    if (!split(x0, w, 3, x) || !split(y0, h, 1, y))
      return {};
    return {{x[0], y[0]}, {x[1], y[0]}, {x[0], y[1]}, {x[1], y[1]},
            {x[2], y[0]}, {x[3], y[0]}, {x[2], y[1]}, {x[3], y[1]}};
  case 3:
    if (!split(x0, w, 2, x) || !split(y0, h, 2, y))
      return {};
    return {{x[0], y[0]}, {x[1], y[0]}, {x[2], y[0]}, {x[0], y[1]}, {x[1], y[1]},
            {x[2], y[1]}, {x[0], y[2]}, {x[1], y[2]}, {x[2], y[2]}};
  case 4:
    if (!split(x0, w, 1, x) || !split(y0, h, 3, y))
      return {};
    return {{x[0], y[0]}, {x[0], y[1]}, {x[1], y[0]}, {x[1], y[1]},
            {x[0], y[2]}, {x[0], y[3]}, {x[1], y[2]}, {x[1], y[3]}};
  default:
    // An unknown type gives an empty list here, where weightPattern throws.
    return {};
  }
}

void writeCascadeData(QDataStream& stream, const Cascade& cascade)
{
  using ov::io::save;
  // Repeats cascadeFile's check for callers that bring a stream of their own; that stream keeps
  // the version and byte order set below.
  check(cascade);
  stream.setVersion(kStreamVersion);
  stream.setByteOrder(QDataStream::BigEndian);
  save(stream, quint32{1});
  save(stream, static_cast<quint32>(cascade.stages.size()));
  // The order of the writes is the format: a stage's features come first, then its threshold, then
  // its weak classifiers in the order of their features.
  for (const Stage& stage : cascade.stages) {
    save(stream, quint32{1});
    save(stream, static_cast<quint32>(stage.features.size()));
    for (const Feature& f : stage.features) {
      save(stream, quint32{1});
      save(stream, quint32{1});
      save(stream, static_cast<qint8>(f.type));
      save(stream, kBits);
      save(stream, static_cast<quint32>(f.points.size()));
      for (const auto& p : f.points) {
        save(stream, static_cast<qint8>(p[0]));
        save(stream, static_cast<qint8>(p[1]));
      }
      const std::vector<int>& weights = weightPattern(f.type);
      save(stream, kBits);
      save(stream, static_cast<quint32>(weights.size()));
      for (int w : weights)
        save(stream, static_cast<qint8>(w));
    }
    save(stream, quint32{1});
    save(stream, stage.threshold);
    save(stream, static_cast<quint32>(stage.features.size()));
    save(stream, quint32{1});
    // check has made sure that exactly one of the two lists has members, so the else branch means
    // response bins.
    if (!stage.perceptrons.empty()) {
      save(stream, kPerceptronType);
      for (const PerceptronMember& p : stage.perceptrons) {
        save(stream, quint32{1});
        save(stream, p.threshold);
        save(stream, static_cast<qint8>(p.parity));
        save(stream, p.positive_label);
        save(stream, p.negative_label);
        save(stream, p.weight);
      }
    } else {
      save(stream, kConfidenceBinsType);
      for (const BinsMember& b : stage.bins) {
        save(stream, quint32{2});
        save(stream, b.minimum);
        save(stream, b.maximum);
        save(stream, quint8{0}); // a raw table
        save(stream, static_cast<quint32>(b.labels.size()));
        for (float label : b.labels)
          save(stream, label);
        save(stream, b.weight);
      }
    }
  }
  save(stream, static_cast<quint32>(cascade.window_size[0]));
  save(stream, static_cast<quint32>(cascade.window_size[1]));
  for (double v : cascade.object_size)
    save(stream, v);
  for (double v : cascade.anchor)
    save(stream, v);
  for (double v : cascade.orientation)
    save(stream, v);
}

QByteArray cascadeFile(const Cascade& cascade)
{
  using ov::io::save;
  // Runs before the header is written, so a bad cascade throws before any byte exists.
  check(cascade);
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream.setVersion(kStreamVersion);
  stream.setByteOrder(QDataStream::BigEndian);
  save(stream, quint32{0x88888888u});
  save(stream, quint32{kStreamVersion});
  writeCascadeData(stream, cascade);
  return bytes;
}

bool saveFile(const std::string& path, const QByteArray& bytes, std::string& error)
{
  QSaveFile out(QFile::decodeName(QByteArray::fromStdString(path)));
  // QSaveFile writes to a temporary file and puts it in place at commit, so a failure at any step
  // leaves an existing file at path as it was. Comparing with the full size catches a short write
  // as well as the -1 of a failed one.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    error = "cannot write " + path + ": " + out.errorString().toStdString();
    return false;
  }
  return true;
}

} // namespace posekit::cascadestream
