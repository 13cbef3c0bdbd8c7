/*
 * Presents a movie file as a camera by passing camera calls on to a FileVideoSource. setFile opens
 * a movie and sets how it plays, accessVideoFrame then fetches prepared frames, and the file
 * operations run through forwarded, which turns the source's errors into camera errors.
 * registerFileCameraType makes the type known to the factories, whose hooks open the movie named
 * in a camera's description and find its image size for the lens.
 */
#include "posekit/videopipe/FileCamera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "posekit/videopipe/MovieFileInfo.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/detail/SourceCamera.h"

#include <QFileInfo>

#include <any>
#include <mutex>

namespace CameraPack {

namespace {

using CameraError = Debug::Error<Camera>;

// Runs a file operation: the camera's own errors and the fatal ones pass, any other
// program error of the source becomes a camera error with this location added.
template <class Operation>
auto forwarded(Operation operation, const Debug::CodeLocation& location) -> decltype(operation())
{
  try {
    // Returning the call directly also works for operations that return void, such as the setters
    // below.
    return operation();
  } catch (const CameraError&) {
    // Stands before the general handler so that an error already of the camera's type is not
    // wrapped a second time.
    throw;
  } catch (const Debug::ProgramError& error) {
    throw CameraError(error, location);
  }
}

// The factory's step after making a file camera: it plays the description's movie.
void openDescribedMovie(Camera& camera, const CameraInstanceInfo& description)
{
  auto* fileCamera = dynamic_cast<FileCamera*>(&camera);
  // Another camera type or a missing movie is passed over without an error; the camera then exists
  // with no movie opened here.
  if (!fileCamera || !QFileInfo::exists(description.movieFile().qString()))
    return;
  // Starts playing at once, with counted frame numbers rather than those in the file.
  fileCamera->setFile(description.movieFile(), description.loop(), true, false, description.movieChannel());
}

// The size a file camera's lens is built for: channel 0's, else 640 x 480.
ov::vector::iVector2 describedMovieSize(const CameraInstanceInfo& description)
{
  const MovieFileInfo info(description.movieFile().qString());
  // An unreadable movie, one without video channels or one with an invalid format all end at the
  // fallback size, so the lens always gets a size.
  if (info.isValid() && info.numVideoChannels() > 0) {
    const VideoFormat format = info.videoFormat(0);
    if (format.isValid())
      return format.size();
  }
  return ov::vector::iVector2(640, 480);
}

} // namespace

// Instantiates the base's members for this source in this translation unit.
template class SourceCameraBase<VideoSourcePack::FileVideoSource>;

// The detector, its description and the type hooks share this string as their key. It is built
// during static initialization, so registerFileCameraType must not run from another unit's static
// initializer, which may come earlier.
const std::string FileCamera::kTypeName = "FileCamera";

FileCamera::FileCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                       const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
    : SourceCameraBase(instanceInfo, lens, worldToCamera, "FileVideoSource")
{
  setCameraController(std::make_shared<NullCameraController>());
}

FileCamera::~FileCamera() = default;

std::shared_ptr<VideoFrame> FileCamera::accessVideoFrame()
{
  VideoSourcePack::FileVideoSource& videoSource = source();
  // A stopped camera gives a warning and an empty pointer, so callers must check the result even
  // when a file is open.
  if (!running()) {
    Debug::logMessage("WARNING: Camera not running", DEBUG_CODE_LOCATION);
    return nullptr;
  }
  const bool force = !instanceInfo().useFileTransformChain();
  std::shared_ptr<VideoFrame> frame =
      videoSource.accessVideoFrame([this, force](const std::shared_ptr<ov::image::ImageBase>& image) {
        // Runs on the source's image with force set exactly when the description does not ask for
        // the file's transform chain.
        return prepareSourceImage(image, force);
      });
  // The source may give no frame; the rectification map is attached only to a real one.
  if (frame)
    frame->setRectificationMap(rectificationMap());
  return frame;
}

void FileCamera::setFile(const ov::string::String& file, bool loop, bool playing, bool frameNumbersFromFile,
                         int channel)
{
  VideoSourcePack::FileVideoSource& videoSource = source();
  forwarded(
      [&] {
        // Counted numbers first, so that a looping file may follow one numbered by its file.
        if (!frameNumbersFromFile)
          videoSource.setReadFrameNumberFromFile(false);
        // Opens the file before the playing state and file numbering are applied. With
        // frameNumbersFromFile true, the numbering is thus switched on last, for the new file.
        videoSource.initialize(std::any(VideoSourcePack::FileVideoSourceTraits{file.qString(), QString(), loop, channel}));
        videoSource.setFreeRunning(playing);
        videoSource.setReadFrameNumberFromFile(frameNumbersFromFile);
      },
      DEBUG_CODE_LOCATION);
  // Reached only when the steps above succeed. If one throws, no signal is sent, and the steps
  // already taken are not undone.
  _formatChanged.send(false);
}

ov::string::String FileCamera::file() const
{
  // Converts the source's Qt string inside the wrapper, so an error from reading the name becomes
  // a camera error as well.
  return forwarded([this] { return ov::string::String(source().file()); }, DEBUG_CODE_LOCATION);
}

void FileCamera::setLoop(bool loop)
{
  forwarded([&] { source().setLoop(loop); }, DEBUG_CODE_LOCATION);
}

void FileCamera::setReadFrameNumberFromFile(bool on)
{
  forwarded([&] { source().setReadFrameNumberFromFile(on); }, DEBUG_CODE_LOCATION);
}

void FileCamera::setReadAFAP(bool on)
{
  forwarded([&] { source().setReadAFAP(on); }, DEBUG_CODE_LOCATION);
}

int FileCamera::numFramesInSequence() const
{
  return forwarded([this] { return source().numFramesInSequence(); }, DEBUG_CODE_LOCATION);
}

int FileCamera::framesRead() const
{
  return forwarded([this] { return source().framesRead(); }, DEBUG_CODE_LOCATION);
}

std::int64_t FileCamera::lastFrameNumber() const
{
  return forwarded([this] { return source().lastFrameNumber(); }, DEBUG_CODE_LOCATION);
}

bool FileCamera::endOfSequence() const
{
  return forwarded([this] { return source().endOfSequence(); }, DEBUG_CODE_LOCATION);
}

FileCamera::EndOfSequenceSignal& FileCamera::endOfSequenceSignal()
{
  // Goes straight to the source without forwarded, so an error raised here keeps its own type.
  return source().endOfSequenceSignal();
}

CameraDetectionResult FileCameraDetector::detect()
{
  // Detection looks for no files: it reports one generic description without a movie, and the
  // movie is chosen later by a description or by setFile.
  const CameraInstanceInfo description(FileCamera::kTypeName, 0, "Unknown", {}, "", "", -1.0f);
  return CameraDetectionResult(
      FileCamera::kTypeName, {description},
      [](const CameraInstanceInfo& info, const ov::image::coords::LensParameters& lens,
         const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera) -> std::unique_ptr<Camera> {
        return std::make_unique<FileCamera>(info, lens, worldToCamera);
      },
      true);
}

void registerFileCameraType()
{
  VideoSourcePack::FileVideoSourceDetector sourceDetector;
  // The source type is registered first, as the FileCamera constructor asks for its source by the
  // name FileVideoSource.
  VideoSourcePack::VideoSourceFactory::registerDetector(sourceDetector);
  FileCameraDetector detector;
  registerCameraDetector(detector);
  // Ties the two helpers above to this type name: one opens the movie, the other supplies the lens
  // size.
  CameraFactoryHolder::instance().setTypeHooks(FileCamera::kTypeName, {openDescribedMovie, describedMovieSize});
}

} // namespace CameraPack
