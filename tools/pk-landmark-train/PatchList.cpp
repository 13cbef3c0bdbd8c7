/*
 * Splits the work between list and images: the constructor reduces the text to entries of kind,
 * absolute path and landmark, and patch() decodes one entry's PNG on each call without caching it.
 * A landmark's syntax is therefore checked while parsing, but its position only after decoding,
 * when the image size is known.
 */
#include "PatchList.h"

#include "posekit/image/ops/Convert.h"
#include "posekit/image/png/PngLoad.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>
#include <exception>
#include <sstream>

namespace posekit::landmarktrain {

namespace {

/// A list longer than this is refused before it is read.
constexpr qint64 kMaxListBytes = qint64{256} << 20;

// std::stod stops at the first character it can't use and also accepts "nan" and "inf". The length
// check refuses "12.5px" (4 of 6 characters used), and isfinite refuses the other two.
bool parseCoordinate(const std::string& text, double& value)
{
  std::size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size() && std::isfinite(value);
}

} // namespace

PatchListSource::PatchListSource(const std::string& list_path)
{
  QFile file(QFile::decodeName(QByteArray::fromStdString(list_path)));
  if (!file.open(QIODevice::ReadOnly))
    throw PatchListError(list_path + ": cannot open it: " + file.errorString().toStdString());
  if (file.size() > kMaxListBytes)
    throw PatchListError(list_path + ": the list is larger than " + std::to_string(kMaxListBytes) +
                         " bytes");
  // Absolute, so that later loads don't depend on the working directory.
  const QDir folder = QFileInfo(file).absoluteDir();
  std::istringstream lines(file.readAll().toStdString());
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Always throws, so the code after a call relies on the check having passed. Blank and comment
    // lines count in the number too.
    const auto fail = [&](const std::string& reason) {
      throw PatchListError(list_path + ":" + std::to_string(number) + ": " + reason);
    };
    if (const std::size_t hash = line.find('#'); hash != std::string::npos)
      line.erase(hash);
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string word; fields >> word;)
      f.push_back(word);
    if (f.empty())
      continue;
    Entry e{PatchKind::AwayFromFace, {}, ov::vector::dVector2(0.0, 0.0)};
    std::size_t expected = 2;
    if (f[0] == "landmark") {
      e.kind = PatchKind::Landmark;
      expected = 4;
    } else if (f[0] == "other") {
      e.kind = PatchKind::OtherLandmark;
    } else if (f[0] != "away") {
      fail("unknown patch kind \"" + f[0] + "\" (landmark, other or away)");
    }
    // Must precede the reads of f[1] to f[3]; the expected count includes the kind word.
    if (f.size() != expected)
      fail("\"" + f[0] + "\" takes " + (expected == 4 ? "a path and two coordinates" : "a path"));
    if (e.kind == PatchKind::Landmark) {
      double x = 0.0, y = 0.0;
      if (!parseCoordinate(f[2], x) || !parseCoordinate(f[3], y))
        fail("the landmark coordinates are no finite numbers");
      e.landmark = ov::vector::dVector2(x, y);
    }
    e.path = QDir::cleanPath(folder.absoluteFilePath(QString::fromStdString(f[1]))).toStdString();
    _entries.push_back(std::move(e));
  }
  if (_entries.empty())
    throw PatchListError(list_path + ": the list holds no patch");
}

TrainingPatch PatchListSource::patch(std::size_t index) const
{
  // An index out of range throws std::out_of_range, not PatchListError.
  const Entry& e = _entries.at(index);
  TrainingPatch p;
  p.kind = e.kind;
  p.landmark = e.landmark;
  try {
    const auto image = ov::image::io::png::load(ov::string::String(e.path.c_str()));
    ov::image::ops::convert::convertImageBase(*image, p.image, 0);
  } catch (const std::exception& error) {
    throw PatchListError(e.path + ": " + error.what());
  }
  // Pixel centres are whole numbers, so a patch 64 wide takes x from 0 to 63 and refuses 63.5.
  if (e.kind == PatchKind::Landmark &&
      !(e.landmark[0] >= 0.0 && e.landmark[0] <= p.image.cols() - 1 && e.landmark[1] >= 0.0 &&
        e.landmark[1] <= p.image.rows() - 1))
    throw PatchListError(e.path + ": the landmark lies outside the patch");
  return p;
}

} // namespace posekit::landmarktrain
