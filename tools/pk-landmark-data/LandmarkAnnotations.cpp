/*
 * Turns annotation and split files into checked in-memory records and answers look-ups on them.
 * Text is read whole, then a line reader hands out one line at a time as space-separated fields,
 * and the parsers pull keys and bounded numbers from those fields in the order the layout fixes. A
 * break of the layout ends the parse with an exception that carries the file name and the current
 * line number. The look-ups do no repair of their own: they rely on the ordering and matching
 * counts that the parser has enforced, so a record built by hand must keep the same rules.
 */
#include "LandmarkAnnotations.h"

#include "LandmarkSources.h"

#include "posekit/facefeatures/FaceModelTables.h"

#include <QtCore/QFile>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace posekit::landmarkdata {

using ov::vector::dVector2;

namespace {

/// Points may lie off their image (a face cut by the border), but not farther than this.
constexpr double kMaxCoordinate = 2.0 * kMaxImageSide;

/// The lines of a text, one at a time, with their numbers, split into fields at spaces.
class LineReader
{
public:
  // Keeps a view of the text and a reference to the name, so both must outlive the reader, and the
  // fields it hands out must be copied to be kept beyond the text.
  LineReader(std::string_view text, const std::string& name) : _text(text), _name(name) {}

  /// The next line's fields; false at the end.
  bool next()
  {
    if (_at >= _text.size())
      return false;
    std::size_t end = _text.find('\n', _at);
    if (end == std::string_view::npos)
      end = _text.size();
    std::string_view line = _text.substr(_at, end - _at);
    // May step one past the end of the text, which the check at the top of the next call takes as
    // the end. A final newline therefore makes no extra empty line: for "a\n" the second call
    // returns false.
    _at = end + 1;
    ++_number;
    // Files with CR LF line ends parse the same way; otherwise the CR would stick to the last
    // field and break its number or key.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    _fields.clear();
    // Runs of spaces count as one separator and leading or trailing ones give no empty field. A
    // tab is not a separator and stays inside its field.
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ')
        ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ')
        ++i;
      if (i > start)
        _fields.push_back(line.substr(start, i - start));
    }
    return true;
  }

  /// The next line, which must be there.
  void expectLine(const char* what)
  {
    if (!next())
      fail(std::string("the file ends before ") + what);
  }

  /// The line starts with the key and has `count` fields after it (any number for -1).
  void expectKey(std::string_view key, int count)
  {
    // The count excludes the key itself: "size 640 480" has three fields and passes with a count
    // of 2.
    if (_fields.empty() || _fields[0] != key)
      fail("expected a \"" + std::string(key) + "\" line");
    if (count >= 0 && _fields.size() != static_cast<std::size_t>(count) + 1)
      fail("\"" + std::string(key) + "\" takes " + std::to_string(count) + " values");
  }

  std::size_t size() const noexcept { return _fields.size(); }
  // Throws std::out_of_range, not AnnotationError, for a missing field, so the parsers check the
  // number of fields first.
  std::string_view field(std::size_t i) const { return _fields.at(i); }

  int integer(std::size_t i, int low, int high) const
  {
    const std::string_view f = field(i);
    int value = 0;
    const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
    // The whole field must be used up, so "12x" fails, and so does a number too large for an int.
    if (error != std::errc() || end != f.data() + f.size())
      fail("\"" + std::string(f) + "\" is not an integer");
    if (value < low || value > high)
      fail(std::to_string(value) + " lies outside " + std::to_string(low) + " .. " +
           std::to_string(high));
    return value;
  }

  double real(std::size_t i, double low, double high) const
  {
    const std::string_view f = field(i);
    double value = 0.0;
    const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
    // from_chars accepts "inf" and "nan". NaN would also slip through the range check below, since
    // both comparisons are false for it.
    if (error != std::errc() || end != f.data() + f.size() || !std::isfinite(value))
      fail("\"" + std::string(f) + "\" is not a finite number");
    if (value < low || value > high)
      fail("\"" + std::string(f) + "\" lies outside its bounds");
    return value;
  }

  [[noreturn]] void fail(const std::string& why) const
  {
    throw AnnotationError(_name + ":" + std::to_string(_number) + ": " + why);
  }

private:
  std::string_view _text;
  const std::string& _name;
  std::size_t _at = 0;
  int _number = 0;
  std::vector<std::string_view> _fields;
};

// Upper-case digits are refused, so equal checksums are also equal as strings.
bool isHex64(std::string_view s)
{
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string readText(const std::string& path)
{
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    throw AnnotationError("cannot read " + path + ": " + file.errorString().toStdString());
  // Checked before the read, so an oversized file is refused without being loaded.
  if (static_cast<std::size_t>(file.size()) > kMaxAnnotationFileBytes)
    throw AnnotationError(path + " is larger than " + std::to_string(kMaxAnnotationFileBytes) +
                          " bytes");
  return file.readAll().toStdString();
}

} // namespace

std::optional<dVector2> AnnotationFile::vertex(const AnnotatedImage& image, int v) const
{
  if (!image.labelled)
    return std::nullopt;
  // The binary search needs the strictly increasing vertex list that the parser enforces. The
  // position found also indexes the image's points, so the image must come from this same file.
  const auto at = std::lower_bound(vertices.begin(), vertices.end(), v);
  if (at == vertices.end() || *at != v)
    return std::nullopt;
  return image.points[static_cast<std::size_t>(at - vertices.begin())];
}

// Sums the vertices' pixels times their weights, without dividing by the weights' sum. With
// weights 0.5 and 0.5, pixels (100, 40) and (110, 44) give (105, 42). One missing vertex voids the
// landmark, as a partial sum would lie elsewhere.
std::optional<dVector2> AnnotationFile::landmark(const AnnotatedImage& image, int landmark_id) const
{
  const auto& map = ov_ks_fsv2::facemodel::landmarkVertexMap();
  const auto entry = map.find(landmark_id);
  if (entry == map.end())
    return std::nullopt;
  dVector2 sum(0.0, 0.0);
  for (const auto& [v, weight] : entry->second) {
    const std::optional<dVector2> p = vertex(image, static_cast<int>(v));
    if (!p)
      return std::nullopt;
    sum = sum + *p * weight;
  }
  return sum;
}

// Takes the position in the image list, not the image id. Crops and images share positions because
// the parser compares their ids pair by pair.
CropRegion AnnotationFile::region(std::size_t image_index) const
{
  if (!crops.empty())
    return crops.at(image_index);
  CropRegion whole;
  whole.id = images.at(image_index).id;
  whole.width = width;
  whole.height = height;
  return whole;
}

AnnotationFile parseAnnotations(std::string_view text, const std::string& name)
{
  LineReader in(text, name);
  AnnotationFile file;

  in.expectLine("its header");
  in.expectKey("pk-annotations", 1);
  if (in.field(1) != "1")
    in.fail("unknown version \"" + std::string(in.field(1)) + "\"");
  in.expectLine("the source line");
  in.expectKey("source", 1);
  file.source = in.field(1);
  in.expectLine("the checksum line");
  in.expectKey("sha256", 1);
  if (!isHex64(in.field(1)))
    in.fail("the SHA-256 is not 64 lower-case hex digits");
  file.sha256 = in.field(1);
  in.expectLine("the size line");
  in.expectKey("size", 2);
  file.width = in.integer(1, 1, kMaxImageSide);
  file.height = in.integer(2, 1, kMaxImageSide);
  in.expectLine("the annotator line");
  in.expectKey("annotator", -1);
  // Joins the fields again with single spaces, so the spacing of the original line is not kept. An
  // empty text is accepted.
  for (std::size_t i = 1; i < in.size(); ++i)
    file.annotator += (i > 1 ? " " : "") + std::string(in.field(i));

  in.expectLine("the point list");
  in.expectKey("points", -1);
  // The key check above allows any number of values, so the count's presence is checked before it
  // is read.
  if (in.size() < 2)
    in.fail("\"points\" takes a count");
  const int n = in.integer(1, 1, kMeshVertexCount);
  // The key and the count come on top of the n vertices: a list of 3 has 5 fields.
  if (in.size() != static_cast<std::size_t>(n) + 2)
    in.fail("the point list has " + std::to_string(in.size() - 2) + " vertices, not " +
            std::to_string(n));
  for (int i = 0; i < n; ++i) {
    const int v = in.integer(static_cast<std::size_t>(i) + 2, 0, kMeshVertexCount - 1);
    if (!file.vertices.empty() && v <= file.vertices.back())
      in.fail("the vertices are not strictly increasing");
    file.vertices.push_back(v);
  }

  in.expectLine("the image count");
  in.expectKey("images", 1);
  const int m = in.integer(1, 0, kMaxAnnotatedImages);

  const std::size_t values = 2 * static_cast<std::size_t>(n);
  while (in.next()) {
    // Also rejects a blank line at the end of the file, and guards the read of field 0 below.
    if (in.size() == 0)
      in.fail("an empty line");
    // Crop lines are told apart by their first field, which is an id on image lines. They must all
    // come before the first image.
    if (in.field(0) == "crop") {
      if (!file.images.empty())
        in.fail("a crop line after the images");
      in.expectKey("crop", 5);
      if (file.crops.size() >= static_cast<std::size_t>(m))
        in.fail("more crop lines than images");
      CropRegion crop;
      crop.id = in.integer(1, 0, kMaxAnnotatedImages - 1);
      crop.x = in.real(2, -kMaxImageSide, kMaxImageSide);
      crop.y = in.real(3, -kMaxImageSide, kMaxImageSide);
      crop.width = in.real(4, 1.0, kMaxImageSide);
      crop.height = in.real(5, 1.0, kMaxImageSide);
      if (!file.crops.empty() && crop.id <= file.crops.back().id)
        in.fail("the crop ids are not strictly increasing");
      file.crops.push_back(crop);
      continue;
    }
    if (file.images.size() >= static_cast<std::size_t>(m))
      in.fail("more image lines than the " + std::to_string(m) + " announced");
    AnnotatedImage image;
    image.id = in.integer(0, 0, kMaxAnnotatedImages - 1);
    if (!file.images.empty() && image.id <= file.images.back().id)
      in.fail("the image ids are not strictly increasing");
    // Cannot be confused with a labelled line: with at least one vertex, that has four fields or
    // more.
    if (in.size() == 2 && in.field(1) == "none") {
      file.images.push_back(std::move(image));
      continue;
    }
    // For two vertices a line has 6 fields: id, score and four coordinates. Checking this before
    // the reserve ties the memory taken to what the line really holds.
    if (in.size() != values + 2)
      in.fail("an image line holds its id, its score and " + std::to_string(values) +
              " coordinates, or its id and \"none\"");
    image.labelled = true;
    // A score below the limit breaks the whole file; such a face has to be written as "none".
    image.score = in.real(1, kMinFaceScore, 1.0);
    image.points.reserve(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < values; i += 2)
      image.points.emplace_back(in.real(i + 2, -kMaxCoordinate, kMaxCoordinate),
                                in.real(i + 3, -kMaxCoordinate, kMaxCoordinate));
    file.images.push_back(std::move(image));
  }
  // Only too few images can be left to find here, since the loop refuses one too many.
  if (file.images.size() != static_cast<std::size_t>(m))
    in.fail("the file ends after " + std::to_string(file.images.size()) + " of " +
            std::to_string(m) + " images");
  if (!file.crops.empty()) {
    if (file.crops.size() != file.images.size())
      in.fail("a cropped source needs one crop line per image");
    for (std::size_t i = 0; i < file.crops.size(); ++i)
      if (file.crops[i].id != file.images[i].id)
        in.fail("crop " + std::to_string(file.crops[i].id) + " has no image of its id");
  }
  return file;
}

AnnotationFile readAnnotationFile(const std::string& path)
{
  return parseAnnotations(readText(path), path);
}

// Both ends of a range count, and ranges may overlap, as one match is enough.
bool Split::isHeldOut(const std::string& source, int id) const
{
  return std::any_of(heldOut.begin(), heldOut.end(), [&](const HeldOutRange& r) {
    return r.source == source && id >= r.first && id <= r.last;
  });
}

// A split without ranges is valid and holds nothing out. A blank line fails the key check.
Split parseSplit(std::string_view text, const std::string& name)
{
  LineReader in(text, name);
  in.expectLine("its header");
  in.expectKey("pk-split", 1);
  if (in.field(1) != "1")
    in.fail("unknown version \"" + std::string(in.field(1)) + "\"");
  Split split;
  while (in.next()) {
    in.expectKey("heldout", 3);
    if (split.heldOut.size() >= 1000)
      in.fail("more than 1000 held-out ranges");
    HeldOutRange range;
    range.source = in.field(1);
    range.first = in.integer(2, 0, kMaxAnnotatedImages - 1);
    // The first id is the lower bound of the last, so a reversed range is refused while a range of
    // one image passes.
    range.last = in.integer(3, range.first, kMaxAnnotatedImages - 1);
    split.heldOut.push_back(range);
  }
  return split;
}

// All or nothing: the first file that fails throws, and no partial set is returned.
AnnotationSet readAnnotationFolder(const std::string& folder)
{
  AnnotationSet set;
  for (const LandmarkSource& source : landmarkSources()) {
    const std::string path = folder + "/" + source.file + ".txt";
    AnnotationFile file = readAnnotationFile(path);
    // Catches a file saved under another source's name, whose held-out ranges and labels would
    // otherwise be applied to the wrong images.
    if (file.source != source.file)
      throw AnnotationError(path + " labels " + file.source + ", not " + source.file);
    set.files.push_back(std::move(file));
  }
  const std::string split_path = folder + "/split.txt";
  set.split = parseSplit(readText(split_path), split_path);
  return set;
}

} // namespace posekit::landmarkdata
