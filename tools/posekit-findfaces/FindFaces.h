#pragma once
// posekit-findfaces: the faces of a movie, found frame by frame with the
// level-0 face detector run as a tracking run over consecutive frames.
//
// MovieFaceTracker is the per-frame search on its own (the benchmark times it);
// findFaces is the whole program: the movie read (by the library's file video source, as
// posekit-trackmovie's file camera reads it: any container FFmpeg reads), each frame
// searched, the per-frame lines, the contact sheet (of posekit-contactsheet, the faces boxed)
// and the summary written. The contact sheet draws its times with Qt's fonts: a QGuiApplication must
// exist.

#include "ContactSheet.h"

#include "posekit/facedetection/FaceDetector.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::camera {
class VideoFrame;
}

namespace posekit::findfaces {

/// A failure the program reports in one line and ends with exit code 1.
class FindFacesError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct Options
{
  std::string movie;
  /// The folder that receives frames.txt, faces.png and summary.txt.
  std::string out = ".";
  /// At most this many frames from the start; all when absent.
  std::optional<long> frames;
};

/// MOVIE [--out FOLDER] [--frames N] (argv[0] is the program).
/// - throws FindFacesError naming the argument that is wrong or missing.
Options parseArguments(int argc, const char* const* argv);

/// The usage line.
const char* usage();

/// A face in frame pixels: the box's top-left corner, its size, and the detector's confidence.
struct FoundFace
{
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double confidence = 0.0;
};

/// The file name of the level-0 model library in the model folder (resourceBundleFolder()).
std::string level0ModelLibrary();

/// The level-0 face detector's bundle list for the installed level-0 model.
/// - throws FindFacesError naming the model library when it is not in the model folder.
ov::string::String level0BundleList();

/// The level-0 face detector over consecutive frames of one movie: a full-frame search until
/// faces are known, then updates around them, with a full search again when an update loses a
/// face or kFullSearchInterval has passed since the last full search, so that new faces are
/// found. Frames must come in increasing up time. Bound to one thread.
///
/// A movie shows people more or less upright: heads rolled by at most kMaxRollDeg are searched
/// (the rolls cost the search most), and faces whose group of detections is too small to
/// reach kMinConfidence are left out.
class MovieFaceTracker
{
public:
  static constexpr double kFullSearchInterval = 2.0;
  static constexpr double kMaxRollDeg = 30.0;
  static constexpr float kMinConfidence = 0.5f;

  /// - throws FindFacesError naming the model library when it is not in the model folder, and
  ///   the model reader's LoadException for a model that is there but unreadable.
  MovieFaceTracker();

  /// The faces of the frame, in the detector's face order.
  std::vector<FoundFace> track(const std::shared_ptr<ov::camera::VideoFrame>& frame);

private:
  std::vector<FoundFace> faces(const ov::camera::VideoFrame& frame) const;

  ov_ks_fsv2::facedetector::FaceDetector _detector;
  ov_ks_fsv2::facedetector::FaceDetector::SearchState _state;
  std::optional<ov::timer::PreciseTimeValue> _last_full_search;
};

/// A GRAY_8U copy of a movie frame with the pinhole lens the detector's geometry needs (the
/// movie carries no calibration: a focal length of the image width, the principal point at
/// the centre). Its focal lengths are negative, as a camera of the library gives them (the
/// camera's x towards the image's left, y up), which the detector's poses and search regions
/// are built for.
std::shared_ptr<const ov::image::ImageBase> grayFrameImage(const ov::image::ImageBase& movie_frame);

/// A read-only video frame of the image with that number and up time.
std::shared_ptr<ov::camera::VideoFrame>
videoFrame(const std::shared_ptr<const ov::image::ImageBase>& image, std::uint32_t number,
           double seconds);

/// Runs the whole program; `terminal` gets the progress line (null: none).
/// - throws FindFacesError (and the library's exceptions) for what makes it fail.
void findFaces(const Options& options, std::FILE* terminal);

/// The one-line text of an exception (the contact sheet's).
using posekit::contactsheet::oneLine;

} // namespace posekit::findfaces
