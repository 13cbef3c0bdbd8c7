#pragma once
// The face images that the landmark annotations label: two clips of one person, three
// portraits and the crops of a group photograph, all fetched by scripts/fetch-samples; and
// the preparation step that writes them as binary PPM files for the face-mesh annotator.

#include "posekit/image/Image.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::landmarkdata {

enum class SourceKind {
  /// Every frame of a movie, ids counted from 0.
  Movie,
  /// One still photograph, id 0 (PNG, or JPEG through Qt).
  Still,
  /// Crops of a still photograph around its reference boxes, enlarged, ids the box numbers.
  Crops,
};

struct LandmarkSource
{
  /// The file's name in the sample folder; the annotation file is this name plus ".txt".
  std::string file;
  SourceKind kind;
  /// Crops only: the reference-box file in the sample folder.
  std::string boxes;
};

/// The sources in annotation order.
const std::vector<LandmarkSource>& landmarkSources();

/// Crops: the box's centre, a square of this many box widths around it...
constexpr double kCropBoxWidths = 2.5;
/// ...enlarged this many times (the annotator's face detector misses faces of 45 pixels).
constexpr int kCropScale = 4;

/// One image of a source: source-image pixel = offset + image pixel / scale.
struct SourceImage
{
  int id = 0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  double scale = 1.0;
  /// Crops: the crop's region in source-image pixels (x, y, width, height).
  double region[4] = {0.0, 0.0, 0.0, 0.0};
};

struct SourceError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

using SourceImageUse =
    std::function<void(const SourceImage&, const ov::image::Image<ov::image::RGB_24U>&)>;

/// Hands every image of the source in the sample folder to use, in id order; returns the
/// source image's size as width, height.
/// - throws SourceError naming the file when it is missing or cannot be read.
std::pair<int, int> forEachSourceImage(const LandmarkSource& source, const std::string& folder,
                                       const SourceImageUse& use);

/// The image that the labels of one image id lie in, gray as the tracker sees it, with the
/// pinhole lens of the pose fits (pinholeLens): what the trainers cut their patches from.
using LabelledFrameUse =
    std::function<void(int id, const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>&)>;

/// Hands every image id of the source with its labelled frame, in id order: each frame of a
/// movie converted straight to gray, or the gray photo, once for each crop of a cropped one.
/// - throws SourceError naming the file when it is missing or cannot be read.
void forEachLabelledFrame(const LandmarkSource& source, const std::string& folder,
                          const LabelledFrameUse& use);

/// The file's SHA-256 as 64 lower-case hex digits; throws SourceError when it cannot be read.
std::string sha256OfFile(const std::string& path);

/// Writes the image as a binary PPM (P6, maxval 255); throws SourceError when it cannot.
void writePpm(const ov::image::Image<ov::image::RGB_24U>& image, const std::string& path);

/// Writes every source of the sample folder into out/<file>/: the images as NNNNN.ppm and a
/// manifest.txt ("source", "sha256", "size", "images" and "crop" lines, then per image "<id>
/// <ppm> <offset x> <offset y> <scale>"); returns the number of images per source.
std::vector<int> prepareSources(const std::string& sample_folder, const std::string& out);

} // namespace posekit::landmarkdata
