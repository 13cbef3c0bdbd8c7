#pragma once
// CameraPack::SequenceRecorderInterface: the contract of a recorder that writes
// the images of a camera set into movie files while the pipe runs, and may
// recompress them afterwards. The feeder sees only the push interface; clients
// (the recorder processor's client face, the video display's recorder) see
// status, codec and control. The static operations are the file and limit
// work both recorders share: the output file name, moving a finished file
// aside for recompression, and the frame limits from free disk space and free
// memory.
//
// Recorder events, the int of statusChangedSignal: 0 recording started, 1
// recording stopped, 2 compression started, 3 compression finished, 4 recording
// or compression cancelled.
//
// Every operation of a recorder may be called from any thread; the signals are
// sent from whichever thread changes the value, so their slots must be
// thread-safe. The shared operations are reentrant.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/Signal.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace CameraPack {

/// The recorder events carried by statusChangedSignal.
enum RecorderEvent : int
{
  RecordingStarted = 0,
  RecordingStopped = 1,
  CompressionStarted = 2,
  CompressionFinished = 3,
  RecordingCancelled = 4,
};

class SequenceRecorderPushInterface
{
public:
  virtual ~SequenceRecorderPushInterface() = default;
  /// The format of every pushed image.
  /// - requires (fatal): the recorder is idle and the format valid.
  virtual void setExpectedFormat(const VideoFormat& format) = 0;
  virtual VideoFormat expectedFormat() const = 0;
  /// Images in every push, one per camera.
  /// - requires (fatal): n > 0 and the recorder idle.
  virtual void setExpectedNumImages(int n) = 0;
  /// One frame's images, one per camera in camera order; false when the recorder does not
  /// take them (for example while it is not recording).
  virtual bool pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images) = 0;
};

class SequenceRecorderStatusInterface
{
public:
  using StatusSignal = ov::pattern::signalslot::Signal<void(int)>;

  virtual ~SequenceRecorderStatusInterface() = default;
  /// Neither recording nor compressing.
  virtual bool isIdle() const = 0;
  virtual bool isRecording() const = 0;
  virtual bool isCompressing() const = 0;
  /// Waits until idle or the time-out passes; whether idle.
  virtual bool waitTillIdle(int timeout_ms) = 0;
  /// One int, the recorder event.
  virtual StatusSignal& statusChangedSignal() = 0;
  virtual int numFramesRecorded() const = 0;
  virtual int numFramesDropped() const = 0;
  /// Percent 0 ... 100 of the frame limit.
  virtual int recordingProgress() const = 0;
  virtual StatusSignal& recordingProgressSignal() = 0;
  /// Percent 0 ... 100.
  virtual int compressionProgress() const = 0;
  virtual StatusSignal& compressionProgressSignal() = 0;
};

class SequenceRecorderCodecInterface
{
public:
  virtual ~SequenceRecorderCodecInterface() = default;
  virtual bool supportsRealTimeCompression() const = 0;
  virtual bool supportsRecompression() const = 0;
  virtual bool hasCodecPropertyPages() const = 0;
  /// The argument is a parent window handle, which no recorder uses.
  virtual void showRealTimeCompressionCodecPropertyPages(void* parent) = 0;
  virtual void showRecompressionCodecPropertyPages(void* parent) = 0;
};

class SequenceRecorderControlInterface
{
public:
  virtual ~SequenceRecorderControlInterface() = default;
  /// Starts recording into the folder and base name of output_file; output_files receives
  /// the names of the movie files made. max_frames 0 is refused, a negative value records
  /// as many frames as fit on the drive, a positive one is lowered to what fits. Returns the
  /// number of frames that will be recorded; 0 when recording did not start (the reason
  /// logged as a warning). Never throws for bad parameters.
  virtual int startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                             bool real_time_compression, bool recompression,
                             bool delete_uncompressed) = 0;
  /// Ends the recording; starts the recompression in the background when it was asked for.
  virtual bool stopRecording(int timeout_ms) = 0;
  /// Stops and discards a recording (event 4), or ends a running recompression.
  virtual void cancelRecording() = 0;
};

class SequenceRecorderClientInterface : public SequenceRecorderStatusInterface,
                                        public SequenceRecorderCodecInterface,
                                        public SequenceRecorderControlInterface
{
};

class SequenceRecorderInterface : public SequenceRecorderPushInterface,
                                  public SequenceRecorderClientInterface
{
public:
  /// Builds folder + "/" + base name (the file name up to its first ".", or all before the
  /// extension when the file name already ends in it) + "_" + index
  /// (index >= 0 only) + extension into output_file; makes the folder when missing and
  /// deletes an existing file of that name ("Removed existing file: "). false, with the
  /// warning "Cannot delete existing file: ", when it cannot be deleted. Never throws.
  static bool initOutputFile(const QString& requested_file, const QString& extension,
                             QString& output_file, int index);
  /// How many pushes of images_per_push images of the format fit on the drive of the
  /// file's folder, keeping 10 MB free; a compressed image counts an eighth of its size.
  /// 0 with the warning "Low Disk (<10MB): " + the folder when 10 MB or less are free.
  static int maxFramesToDisk(const QString& file_name, const VideoFormat& format,
                             int images_per_push, bool compressed);
  /// How many pushes fit into half the available physical memory.
  static std::int64_t maxFramesInMemory(const VideoFormat& format, int images_per_push);
};

namespace Private {

/// Moves the finished movie aside to its folder + "/uncompressed_" + its file name, so that
/// the recompression reads that copy and writes the movie under its first name. A rename
/// that fails falls back to a copy. false with a warning: "Invalid movie file: ", "Cannot
/// delete file: ", "Cannot copy file: ". Never throws.
bool initRecompressFile(const QString& movie_file, QString& uncompressed_file);

/// Undoes initRecompressFile after a failed recompression: renames the uncompressed copy back
/// to the movie's name, with the warning "Recompression failed, the uncompressed recording is
/// kept as " + the name it is kept under. Never throws.
void restoreUncompressedFile(const QString& uncompressed_file, const QString& movie_file);

/// Bytes of one image of the format: rows of ceil(width x bits / 8) bytes raised to a
/// multiple of 32, bits 1 (BIT), 8 (GRAY_8S, GRAY_8U), 12 (I420), 16 (GRAY_16U, GRAY_16S,
/// YUY2), 24 (BGR_24U), 64 (GRAY_64U, GRAY_64F), 32 for every other code; 0 for an invalid
/// format.
std::uint64_t uncompressedFrameSize(const VideoFormat& format) noexcept;
/// maxFramesToDisk over free_mb free megabytes of folder: (free - 10) MiB / bytes per push,
/// at most 2147483647; 0 (with the warning) for 10 MB or less, 0 for nothing to push.
int framesToDisk(std::uint64_t free_mb, const QString& folder, const VideoFormat& format,
                 int images_per_push, bool compressed);
/// maxFramesInMemory over available_bytes of memory: half of it / bytes per push, at most
/// 2147483647; 0 for nothing to push.
std::int64_t framesInMemory(std::uint64_t available_bytes, const VideoFormat& format,
                            int images_per_push) noexcept;
/// How many images of the format a recorder's queue of limit_bytes holds: limit / image bytes,
/// at least 1, at most 2147483647; 0 for an invalid format.
std::int64_t framesInQueue(std::uint64_t limit_bytes, const VideoFormat& format) noexcept;

/// For tests: replaces the rename of initRecompressFile (an empty function restores
/// QFile::rename).
void setRenameForTesting(std::function<bool(const QString& from, const QString& to)> rename);
/// For tests: the free megabytes that maxFramesToDisk sees, and the available bytes that
/// maxFramesInMemory sees (an empty function restores the drive's and the system's figure).
void setFreeSpaceForTesting(std::function<std::uint64_t(const QString& folder)> free_mb);
void setAvailableMemoryForTesting(std::function<std::uint64_t()> available_bytes);

} // namespace Private

} // namespace CameraPack
