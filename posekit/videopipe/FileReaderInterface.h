#pragma once
// VideoSourcePack::FileReaderInterface: what the file video source asks of a
// reader of one kind of recording (raw sequence, list of image files, movie),
// and NullReader, the reader of no file.
//
// Errors of the readers are Debug::Error<VideoSourcePack::FileReaderInterface>,
// titled "FileReaderInterface".
//
// Threading: readers have no lock of their own; the file source serialises
// every call but stop, which may come from another thread and wakes a read
// waiting inside the reader.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/videopipe/VideoSource.h"

#include <QString>

#include <memory>

namespace CameraPack {
class VideoFrame;
}

namespace VideoSourcePack {

class FileReaderInterface
{
public:
  FileReaderInterface() = default;
  FileReaderInterface(const FileReaderInterface&) = delete;
  FileReaderInterface& operator=(const FileReaderInterface&) = delete;
  virtual ~FileReaderInterface() = default;

  /// Ready to deliver: pools sized to the buffer capacity and open.
  virtual void start() = 0;
  /// Stops delivery and wakes every thread waiting inside the reader.
  virtual void stop() = 0;
  /// The next frame, its source image passed through conversion first; empty when nothing
  /// could be read.
  virtual std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion& conversion) = 0;
  /// The position is past the last frame.
  virtual bool atEnd() const = 0;
  virtual void rewind() = 0;
  /// Opens another file with the reader's settings.
  virtual void open(const QString& file_name) = 0;
  virtual QString fileName() const = 0;
  virtual CameraPack::VideoFormat videoFormat() const = 0;
  virtual void changeBufferCapacity(int capacity) = 0;
  virtual int imageCode() const = 0;
  virtual int numFrames() const = 0;
  /// Nominal frames per second.
  virtual int frameRate() const = 0;
  virtual int nextFrameNumber() const = 0;
  virtual void setNextFrameNumber(int frame_number) = 0;
  virtual bool loop() const = 0;
  virtual void setLoop(bool loop) = 0;
  /// The movie reader's per-track flag; false for the others.
  virtual bool streamFlag() const = 0;
};

/// No file: no frame, at its end, GRAY_8U 640 x 480 at 60 Hz.
class NullReader : public FileReaderInterface
{
public:
  void start() override {}
  void stop() override {}
  std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion&) override { return nullptr; }
  bool atEnd() const override { return true; }
  void rewind() override {}
  void open(const QString&) override {}
  QString fileName() const override { return {}; }
  CameraPack::VideoFormat videoFormat() const override;
  void changeBufferCapacity(int) override {}
  int imageCode() const override;
  int numFrames() const override { return 0; }
  int frameRate() const override { return 60; }
  int nextFrameNumber() const override { return 0; }
  void setNextFrameNumber(int) override {}
  bool loop() const override { return false; }
  void setLoop(bool) override {}
  bool streamFlag() const override { return false; }
};

} // namespace VideoSourcePack
