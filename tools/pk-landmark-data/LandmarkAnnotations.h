#pragma once
// The face landmark annotations written by tools/pk-annotate-faces, and the committed split
// into training and held-out images. Both are outside input to the trainers and are read
// defensively: counts are bounded, every number must be finite, and every line is checked
// against the header before anything is sized from it.
//
// An annotation file:
//   pk-annotations 1
//   source <file>              the labelled sample file
//   sha256 <64 hex digits>     its checksum
//   size <width> <height>      its image size in pixels
//   annotator <text>           the script and package versions
//   points <n> <vertex>...     the mesh vertices written per face, strictly increasing
//   images <m>
//   crop <id> <x> <y> <w> <h>  for each image of a cropped source: its region in pixels
//   <id> <score> <x> <y>...    m lines, ids strictly increasing: score and n points in
//   <id> none                  source-image pixels, or no face scoring 0.8 or more
//
// A split file:
//   pk-split 1
//   heldout <file> <first id> <last id>   an inclusive range never trained on

#include "posekit/numerics/Vector.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace posekit::landmarkdata {

/// Bounds of the readers.
constexpr int kMaxAnnotatedImages = 100000;
constexpr int kMaxImageSide = 16384;
/// The face mesh's vertices with the iris points.
constexpr int kMeshVertexCount = 478;
constexpr double kMinFaceScore = 0.8;
constexpr std::size_t kMaxAnnotationFileBytes = std::size_t{64} << 20;

/// A file that breaks the layout: the message names the file and the line.
struct AnnotationError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

struct AnnotatedImage
{
  int id = 0;
  /// False for a "none" line: no usable face.
  bool labelled = false;
  double score = 0.0;
  /// One pixel per listed vertex, in the file's vertex order; empty when not labelled.
  std::vector<ov::vector::dVector2> points;
};

/// A cropped source's region of one image, in source-image pixels.
struct CropRegion
{
  int id = 0;
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

struct AnnotationFile
{
  std::string source;
  std::string sha256;
  int width = 0;
  int height = 0;
  std::string annotator;
  std::vector<int> vertices;
  /// One per image for a cropped source, in image order; empty otherwise.
  std::vector<CropRegion> crops;
  std::vector<AnnotatedImage> images;

  /// The image's pixel of a mesh vertex; nullopt when the image is not labelled or the file
  /// does not list the vertex.
  std::optional<ov::vector::dVector2> vertex(const AnnotatedImage& image, int vertex) const;
  /// The image's pixel of a head-model landmark: its vertices of the landmark-to-vertex map,
  /// weighted; nullopt when the id is not in the map or a vertex is missing.
  std::optional<ov::vector::dVector2> landmark(const AnnotatedImage& image, int landmark_id) const;
  /// The part of the source image that the annotator saw for the image: its crop's region,
  /// or the whole image, as x, y, width, height.
  CropRegion region(std::size_t image_index) const;
};

/// Parses an annotation file's text; `name` goes into the messages.
/// - throws AnnotationError for any break of the layout or its bounds.
AnnotationFile parseAnnotations(std::string_view text, const std::string& name);
/// Reads and parses the file; throws AnnotationError also when it cannot be read or is
/// larger than kMaxAnnotationFileBytes.
AnnotationFile readAnnotationFile(const std::string& path);

struct HeldOutRange
{
  std::string source;
  int first = 0;
  int last = 0;
};

struct Split
{
  std::vector<HeldOutRange> heldOut;
  bool isHeldOut(const std::string& source, int id) const;
};

/// Parses a split file's text; throws AnnotationError for a break of its layout.
Split parseSplit(std::string_view text, const std::string& name);

/// The annotation files of a folder, one per landmark source in source order, and its
/// split.txt.
struct AnnotationSet
{
  std::vector<AnnotationFile> files;
  Split split;
};

/// Reads "<source>.txt" for every landmark source and "split.txt"; throws AnnotationError
/// for a missing or broken file, or a file labelling another source than its name says.
AnnotationSet readAnnotationFolder(const std::string& folder);

} // namespace posekit::landmarkdata
