#pragma once
// The held-out acquisition benchmark: movies of people the level-1 models never saw, made
// by re-rendering freely licensed photos through the face mesh at known poses (FaceRenderer),
// tracked by the library's offline file tracker as posekit-trackmovie runs it, and scored
// against the poses they were rendered at: the first tracked frame, the tracked share and
// the rotation error over the tracked frames.
//
// Not thread-safe: the tracker runs are one at a time, in the process's interface.

#include "FaceRenderer.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::acquisition {

using landmarkdata::FaceMesh;
using landmarkdata::FaceRenderer;
using landmarkdata::HeadPose;
using landmarkdata::RgbImage;
using landmarkdata::Surround;
using landmarkdata::plainBackground;
using landmarkdata::reduced;
using landmarkdata::rotation;
using landmarkdata::texturedBackground;
using ov::vector::dVector2;
using ov::vector::dVector3;

struct AcquisitionError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// One face of a labelled photo: the label file (tools/pk-annotate-faces, every mesh vertex)
/// and the face's id in it.
struct FaceSource
{
  std::string labels;
  int face = 0;
  /// A short name of the person, for the movies' names.
  std::string name;
};

/// How one movie is made.
struct MovieRecipe
{
  FaceSource source;
  /// The rendered size; the movie is this reduced `reduction` times.
  int width = 640;
  int height = 480;
  int reduction = 1;
  int frames = 150;
  int frameRate = 25;
  /// The head's depth at the first frame, metres; it then moves within 0.4 to 0.8 m.
  double startDepth = 0.6;
  bool texturedBackground = true;
  Surround surround = Surround::FaceOnly;
  /// The pose path's periods and directions.
  unsigned seed = 1;
  /// One pose for every frame instead of the path.
  std::optional<HeadPose> fixedPose;
  /// False: the background alone.
  bool withFace = true;

  /// "<name>_<width>x<height>" and the variant.
  std::string movieName() const;
};

/// The pose of every frame: yaw within ±30°, pitch and roll within ±20°, depth 0.4 to
/// 0.8 m, starting facing the camera at the start depth and turning smoothly, each angle on
/// its own period (4 to 7 s) and direction, the seed's.
std::vector<HeadPose> posePath(const MovieRecipe& recipe);

/// The canonical face mesh's mean shape (data/meshes/faceshapemodel.txt) in the head frame.
/// - throws AcquisitionError when the file cannot be read.
FaceMesh readFaceMesh(const std::string& path);

/// The renderer of a face: its labels' vertices and the photo they label, found by the label
/// file's source name in one of the folders and checked against its SHA-256.
/// - throws AcquisitionError for a missing or changed photo, a face the file lacks, or labels
///   that are not every mesh vertex.
FaceRenderer faceRenderer(const FaceSource& source, const FaceMesh& mesh, const std::vector<std::string>& photo_folders);

/// Writes the recipe's movie ("<folder>/<movie name>.asf", WMV2 at a rate that keeps the
/// texture) and its truth ("<folder>/<movie name>.truth.csv": frame, yaw_deg, pitch_deg,
/// roll_deg, x_m, y_m, z_m in the tracker's camera frame).
/// - throws AcquisitionError when either cannot be written.
/// With `stills`, frames 0 and 75 also go to "<movie name>.<frame>.png", to look at.
void writeMovie(const MovieRecipe& recipe, const FaceRenderer& renderer, const std::string& folder, bool stills = false);

/// A movie's figures.
struct MovieScore
{
  std::string movie;
  int frames = 0;
  int tracked = 0;
  /// The first tracked frame (counted from 0); none when no frame was tracked.
  std::optional<int> firstTracked;
  /// Mean absolute yaw, pitch and roll error over the tracked frames after the mean offset
  /// between the tracker's angles and the truth is taken off (the tracker's head frame is its
  /// own model's), degrees; and the least-squares gain of each angle against the truth.
  double error[3] = {0, 0, 0};
  double gain[3] = {0, 0, 0};
  /// The residuals of every tracked frame (yaw, pitch, roll), for pooling.
  std::vector<std::array<double, 3>> residuals;
};

/// Scores the tracker's pose rows against the truth: frame by frame, tracked flags and angles.
struct TrackedFrame
{
  bool tracked = false;
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
};
MovieScore score(const std::string& movie, const std::vector<TrackedFrame>& tracked, const std::vector<HeadPose>& truth);

/// Figures pooled over movies.
struct PooledScore
{
  int movies = 0;
  /// Movies whose first tracked frame is at most `start_by`.
  int startedInTime = 0;
  long frames = 0;
  long tracked = 0;
  double error[3] = {0, 0, 0};
};
PooledScore pool(const std::vector<MovieScore>& scores, int start_by);

/// Tracks the movie with posekit-trackmovie (the library's file tracker through the C
/// interface, without the display recording, on one core) into `out` and answers its frames.
/// - throws AcquisitionError when the program fails, with what it said.
std::vector<TrackedFrame> trackMovie(const std::string& program, const std::string& movie, const std::string& out);

/// pose.csv of posekit-trackmovie: one entry per frame number.
/// - throws AcquisitionError when it cannot be read or breaks its layout.
std::vector<TrackedFrame> readPoseCsv(const std::string& path);

/// The truth file's poses.
/// - throws AcquisitionError when it cannot be read.
std::vector<HeadPose> readTruth(const std::string& path);

} // namespace posekit::acquisition
