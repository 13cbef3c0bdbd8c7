#pragma once
// VideoSourcePack::HD3Reader: the reader of raw 12-bit recordings (".hd3",
// see HD3Stream.h). Frames are GRAY_8U at a nominal 50 Hz, numbered by their
// position in the file, from pooled images and frames; at the end it stops or
// starts again at frame 0.
//
// Threading: as every reader (FileReaderInterface.h).

#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/HD3Stream.h"
#include "posekit/videopipe/ReaderPools.h"

#include <memory>

namespace VideoSourcePack {

class HD3Reader : public FileReaderInterface
{
public:
  /// Pools of bufferCount images and frames, then opens the file.
  /// - throws: the errors of HD3Stream::open.
  HD3Reader(const QString& path, int bufferCount);
  ~HD3Reader() override;

  /// Sizes and opens the pools, then rewinds.
  void start() override;
  /// Closes the pools: a read waiting for one returns empty-handed, and reads give nothing
  /// until the next start.
  void stop() override;
  /// The next frame: image and frame are taken from their pools first (up to 1000 ms each),
  /// so that an empty pool consumes no frame of the file. At the end: nothing, with the
  /// warning "End of video sequence reached.", or with loop on frame 0 again.
  /// - throws: Debug::FatalProgramError "Expected 12 bit image".
  std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion& conversion) override;
  bool atEnd() const override { return _stream.atEnd(); }
  void rewind() override { _stream.seek(0); }
  void open(const QString& file_name) override { _stream.open(file_name); }
  QString fileName() const override { return _stream.fileName(); }
  /// GRAY_8U, 50 Hz, the file's size.
  CameraPack::VideoFormat videoFormat() const override;
  /// Nothing: the pools keep the count given at construction.
  void changeBufferCapacity(int) override {}
  int imageCode() const override;
  int numFrames() const override { return _stream.numFrames(); }
  int frameRate() const override { return _stream.frameRate(); }
  int nextFrameNumber() const override { return _stream.nextFrameIndex(); }
  void setNextFrameNumber(int frame_number) override { _stream.seek(frame_number); }
  bool loop() const override { return _loop; }
  void setLoop(bool loop) override { _loop = loop; }
  bool streamFlag() const override { return false; }

private:
  int readOneImage(ov::image::ImageBase& image);

  bool _loop = false;
  HD3Stream _stream;
  ReaderPools _pools;
  int _bufferCount;
};

} // namespace VideoSourcePack
