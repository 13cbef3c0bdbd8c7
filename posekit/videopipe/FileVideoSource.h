#pragma once
// VideoSourcePack::FileVideoSource: plays a recorded sequence as a video
// source. It picks a reader by the file's extension (".hd3" raw sequences,
// ".lst" lists and numbered PNG sequences - ".png", ".ovs" or a folder -
// ".mov" movies, and every other movie file FFmpeg reads), paces delivery to
// its Frame Rate (or as fast as possible, "AFAP"), numbers and times the frames from 0 at 1 / rate steps,
// loops, repeats the current frame or steps one frame at a time, and signals
// the end of a sequence once per start. Its FileVideoSourceControls steer it
// together with the other sources attached to them.
//
//   auto source = VideoSourceFactory::instance().access("FileVideoSource", -1);
//   source->initialize(std::any(FileVideoSourceTraits{path, QString(), false, 0}));
//   source->start();
//   auto frame = source->accessVideoFrame({});
//
// Threading: one recursive object lock guards reader, counters, flags and
// traits. accessVideoFrame runs on the reading thread; it waits for a step
// and sleeps out the pacing without the lock, and moves its controls only
// after releasing it, so that no thread holds one source's lock while it
// waits for another's. stop releases a waiting reader.

#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/VideoSource.h"
#include "posekit/videopipe/VideoSourceDetectionTraits.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace CameraPack {
class Camera;
}

namespace VideoSourcePack {

class FileVideoSourceControls;

/// What initialize accepts: the file, the image prefix of a sequence folder, loop, channel.
struct FileVideoSourceTraits
{
  QString path;
  QString prefix;
  bool loop = true;
  int channel = 0;
};

/// The up-time clock and the sleep of the pacing; tests replace them.
struct PacingClock
{
  std::function<ov::timer::PreciseTimeValue()> upTime;
  std::function<void(int milliseconds)> sleep;
  /// Timer::currentUpTime and Thread::msleep.
  static PacingClock system();
};

class FileVideoSource : public VideoSource, public VideoSourceControlInterface
{
public:
  using EndOfSequenceSignal = ov::pattern::signalslot::Signal<void()>;
  /// The Frame Rate entry that means as fast as possible.
  static constexpr int afap = 2147483647;

  /// Stopped, with the null reader and its own controls.
  explicit FileVideoSource(int instance_index);
  ~FileVideoSource() override;

  // VideoSource
  /// Frame numbers and times start again at 0; the end may be signalled again.
  void start() override;
  bool running() const override;
  void stop() override;
  /// Empty while stopped ("Source not started." logged), at the end of a non-looping
  /// sequence, and when the reader gives nothing. Waits for a step while not free running.
  std::shared_ptr<CameraPack::VideoFrame> accessVideoFrame(const ImageConversion& conversion) override;
  std::string typeName() const override { return "FileVideoSource"; }
  /// Stops the source, opens the traits' file with the reader its extension picks, and
  /// takes the reader's format into the controls; the source stays stopped. When the
  /// reader cannot open the file, the previous reader and traits stay in force.
  /// - throws: Debug::FatalProgramError "Unexpected traits class passed: " + type; the
  ///   reader's errors; the flag conflict of setLoop.
  void initialize(const std::any& traits) override;
  int instanceIndex() const override { return _instanceIndex; }
  ov::string::String sourceName() const override;
  std::vector<CameraPack::VideoFormat> supportedFormats() const override;
  CameraPack::VideoFormat currentVideoFormat() const override;
  /// Changes nothing; true when format is the current one.
  bool setVideoFormat(const CameraPack::VideoFormat& format) override;
  /// - requires: "new_capacity > 0", "_stop".
  void changeBufferCapacity(int new_capacity) override;
  int bufferCapacity() const override;
  VideoSourceControlInterface& controlInterface() override { return *this; }
  const VideoSourceControlInterface& controlInterface() const override { return *this; }
  void resetFrameNumber() override;
  /// Counts on and returns the count: 0 first after a reset.
  int nextFrameNumber() override;

  // VideoSourceControlInterface
  /// Frame Rate 60, with notification.
  void setDefaults() override;
  Property::ParamEnum& frameRateParameter() override { return _frameRate; }
  Property::ParamEnum& imageFormatParameter() override { return _imageFormat; }
  const Property::ParamEnum& imageFormatParameter() const override { return _imageFormat; }
  int bytesPerPixel() const override;
  Property::ParamInt& xResolutionParameter() override { return _xResolution; }
  const Property::ParamInt& xResolutionParameter() const override { return _xResolution; }
  Property::ParamInt& yResolutionParameter() override { return _yResolution; }
  const Property::ParamInt& yResolutionParameter() const override { return _yResolution; }
  /// A change of Frame Rate goes on to the controls (the first source's is their proxy).
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// - throws: "Programatic error, cannot have both flags _read_frame_number_from_file and
  ///   _loop set to true" when both would be on.
  void setLoop(bool loop);
  void setReadFrameNumberFromFile(bool on);
  /// On: "AFAP"; off: the entry nearest the reader's rate.
  void setReadAFAP(bool on);
  /// The count the reader's index gives; a damaged file may hold fewer.
  int numFramesInSequence() const;
  /// The frames handed out since the last start.
  int framesRead() const;
  bool endOfSequence() const;
  /// The number given to the frame read last since the start; -1 before the first.
  std::int64_t lastFrameNumber() const;
  QString file() const;
  EndOfSequenceSignal& endOfSequenceSignal() { return _endOfSequenceSignal; }
  /// An empty path, or the file already open, changes nothing; else initialize with it.
  void setFile(const QString& path);
  void setNextFrameNumber(int frame_number);
  void setFreeRunning(bool on);
  bool freeRunning() const;
  /// Lets one frame through in step mode (a second step before it is taken adds nothing).
  void step();
  void setRepeatFrame(bool on);
  /// Replaces (and deletes) the controls and attaches this source to the new ones.
  void setControls(std::unique_ptr<FileVideoSourceControls> controls);
  FileVideoSourceControls* controls() const { return _controls.get(); }
  /// The file camera that holds this source (not owned; nothing reads it yet).
  void setCamera(CameraPack::Camera* camera) { _camera = camera; }
  CameraPack::Camera* camera() const { return _camera; }
  void setPacingClock(PacingClock clock);

  /// The Frame Rate entry nearest rate (on a tie the earlier).
  static std::size_t nearestFrameRateEntry(const Property::ParamEnum& frame_rate, double rate);

private:
  // initialize under the lock, all but the controls.
  void openReader(const std::any& traits);
  void initializeControlsFromReader();
  std::shared_ptr<CameraPack::VideoFrame> readFrame(const ImageConversion& conversion);
  std::shared_ptr<FileReaderInterface> makeReader(const FileVideoSourceTraits& traits) const;
  void waitForStep();

  Property::ParamEnum _frameRate;
  Property::ParamEnum _imageFormat;
  Property::ParamInt _xResolution;
  Property::ParamInt _yResolution;
  std::shared_ptr<FileReaderInterface> _reader;
  int _instanceIndex;
  int _bufferCapacity = 8;
  bool _stop = true;
  bool _freeRunning = true;
  int _frameCounter = -1;
  int _framesRead = 0;
  std::int64_t _lastFrameNumber = -1;
  ov::timer::PreciseTimeValue _utcBase;
  ov::timer::PreciseTimeValue _upTimeBase;
  ov::timer::PreciseTimeValue _lastRead;
  bool _repeatFrame = false;
  bool _readFrameNumberFromFile = false;
  bool _endSignalled = false;
  FileVideoSourceTraits _traits;
  std::unique_ptr<FileVideoSourceControls> _controls;
  EndOfSequenceSignal _endOfSequenceSignal;
  CameraPack::Camera* _camera = nullptr;
  PacingClock _clock;
  mutable ov::thread::Mutex _mutex;

  // The step permit: one at most.
  std::mutex _permitMutex;
  std::condition_variable _permitChanged;
  bool _permit = false;
};

/// Reports the one unlimited kind "FileVideoSource".
class FileVideoSourceDetector : public VideoSourceDetector
{
public:
  VideoSourceDetectionTraits detect() override;
};

} // namespace VideoSourcePack
