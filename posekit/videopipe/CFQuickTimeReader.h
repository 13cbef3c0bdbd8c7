#pragma once
// VideoSourcePack::CFQuickTimeReader: the reader of ".mov" files. It reads one
// channel (one video track) of the movie, frame by frame, through the movie
// reader of the image library, into pooled images and frames; at the end it
// stops or, with loop on, starts again at frame 0 of the same channel.
//
// Threading: as every reader (FileReaderInterface.h); besides, every call holds
// the reader's own mutex, so the movie reader is never entered by two threads.

#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/ReaderPools.h"

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <QString>

#include <memory>
#include <mutex>

namespace ov::image {
class ImageBase;
}
namespace ov::image::io::movie {
class Reader;
}

namespace VideoSourcePack {

class CFQuickTimeReader : public FileReaderInterface
{
public:
  /// Opens the movie (init) when the movie framework runs.
  /// - throws: Debug::Error<FileReaderInterface> "Failed to initialize quicktime while trying
  ///   to open: " (details: path " (channel:" channel ")") without the framework; the errors
  ///   of init.
  CFQuickTimeReader(int channel, const QString& path, int bufferCapacity);
  ~CFQuickTimeReader() override;

  /// Opens the movie and reads its first frame (delivered again after start).
  /// - throws: Debug::Error<FileReaderInterface> "Not enough channels in quicktime file: "
  ///   (details: path " (channels:" tracks ")"), "Could not read from file: " (details:
  ///   "path (channels:tracks)"), or the movie reader's failure as its message. The movie
  ///   reader is closed on any failure.
  void init(const QString& path);

  void start() override;
  void stop() override;
  /// The next frame of the channel; nothing on pool time-outs, at the end without loop, and
  /// once a read of the movie reader has failed (which closes it).
  std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion& conversion) override;
  bool atEnd() const override;
  void rewind() override;
  void open(const QString& file_name) override { init(file_name); }
  QString fileName() const override;
  CameraPack::VideoFormat videoFormat() const override;
  void changeBufferCapacity(int capacity) override;
  int imageCode() const override;
  int numFrames() const override;
  /// The channel's frames per second of its duration, rounded with ties to even; 0 without
  /// frames.
  int frameRate() const override;
  int nextFrameNumber() const override;
  void setNextFrameNumber(int frame_number) override;
  bool loop() const override;
  void setLoop(bool loop) override;
  bool streamFlag() const override;

private:
  int readOneImage(ov::image::ImageBase& image);
  bool isOpen() const;
  void openPools();

  mutable std::recursive_mutex _mutex;
  int _channel;
  QString _fileName;
  std::unique_ptr<ov::image::io::movie::Reader> _reader;
  ov::image::ImageCode _imageCode = ov::image::GRAY_8U;
  ov::vector::iVector2 _size{0, 0};
  bool _loop = false;
  ReaderPools _pools;
  int _bufferCapacity;
};

} // namespace VideoSourcePack
