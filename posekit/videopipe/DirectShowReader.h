#pragma once
// VideoSourcePack::DirectShowReader: the reader of every movie file no other
// reader claims (AVI, ASF and WMV, MPEG, MP4, Matroska, ...). It plays the file
// through a DirectShowFileReaderGraph; each sample the graph delivers becomes a
// numbered frame with a pooled image, handed from the graph's streaming thread
// to the reading thread through a FIFO of one item, so that decoding runs at
// most one frame ahead of the reader.
//
// Threading: as every reader (FileReaderInterface.h). The sample handler runs
// on the graph's streaming thread and takes no lock of the reader; stop,
// rewind and setNextFrameNumber stop the graph's decoding, then close the FIFO
// and the pools, which releases a handler waiting there, so that they never
// wait on that thread and the thread decodes no frame that the closed FIFO
// would refuse.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/ReaderPools.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace DirectShow {
class MediaSample;
namespace Private {
class DirectShowFileReaderGraph;
}
} // namespace DirectShow
namespace ov::image {
class ImageBase;
}

namespace VideoSourcePack {

class DirectShowReader : public FileReaderInterface
{
public:
  /// One FIFO item: the sample, its frame number and the last-buffer flag. The sample's
  /// buffer goes back to the graph when the item is released.
  struct NumberedMediaSample
  {
    std::shared_ptr<DirectShow::MediaSample> sample;
    std::uint32_t frameNumber = 0;
    bool deepCopyNeeded = false;
  };

  /// bufferCapacity is the count of frames (and their images) it lends at once, within
  /// 128 MiB of images (at least three frames): a movie of large frames lends fewer. A frame
  /// is lent when it is read, so the lent frames are the ones the reader's caller holds.
  /// The graph decodes ahead into two samples of its own whatever the capacity: one in the
  /// FIFO and one that waits for room in it; a read copies the oldest into the lent image.
  /// Samples of frames too large for two within 64 MiB are one: decoding then waits for
  /// each read.
  /// No decoded frame is dropped: the graph waits for room.
  /// - throws the graph's building errors (DirectShowFileReaderGraph.h) and the postconditions
  ///   of init.
  DirectShowReader(const QString& path, int bufferCapacity);
  ~DirectShowReader() override;

  /// Stops, then plays the file through a new graph, lending bufferCapacity frames.
  /// - throws the graph's building errors; Debug::FatalProgramError
  ///   "_graph->format().isValid()", "_graph->format().compatibleImageCode() != -1".
  void init(const QString& path, int bufferCapacity);

  void start() override;
  void stop() override;
  /// The next frame; nothing after one wait of at most 500 ms for it. With loop on, the graph
  /// is rewound at its end; a rewind that fails is logged and gives no frame.
  std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion& conversion) override;
  /// The graph runs and reports its end, and the FIFO is open and empty.
  bool atEnd() const override;
  /// Back to frame 0; a running reader goes on playing from there, a stopped one at start.
  void rewind() override;
  void open(const QString& file_name) override;
  QString fileName() const override;
  CameraPack::VideoFormat videoFormat() const override;
  /// - requires: "_graph && _graph->isStopped()".
  void changeBufferCapacity(int capacity) override;
  int imageCode() const override;
  int numFrames() const override;
  /// The movie's rate cut to an int.
  int frameRate() const override;
  int nextFrameNumber() const override;
  /// Frame frame_number modulo the frame count comes next (a running reader goes on playing
  /// from there, a stopped one at start); a file that cannot be sought by
  /// frame numbers logs "Cannot seek file by frame-number." and changes nothing.
  void setNextFrameNumber(int frame_number) override;
  bool loop() const override;
  void setLoop(bool loop) override;
  bool streamFlag() const override { return false; }

  /// The number of a sample at time seconds: time / frameDuration cut toward zero (a
  /// rounding step short of a frame's own time still names that frame), one more when that
  /// is the number pushed last.
  static int frameNumberOf(double time, double frameDuration, int lastPushed) noexcept;

private:
  using Item = std::shared_ptr<NumberedMediaSample>;
  void handleMediaSample(std::shared_ptr<DirectShow::MediaSample> sample, bool deep_copy_needed);
  void readFormat();
  /// Closes the FIFO and stops the graph; whether it ran.
  bool halt();
  /// Opens the FIFO and runs the graph again when it ran before halt.
  void resume(bool running);

  mutable ov::thread::Mutex _mutex;
  Container::ThreadFifo<Item> _fifo{false, 1, Container::ThreadFifo<Item>::WaitForRoom};
  ReaderPools _pools;
  int _bufferCapacity = 1;
  std::atomic<double> _frameDuration{0.0};
  bool _loop = false;
  bool _deepCopyReported = false;
  std::atomic<int> _lastPushedFrameNumber{-1};
  ov::pattern::signalslot::Slot<void(std::shared_ptr<DirectShow::MediaSample>, bool)> _sampleSlot{
      this, &DirectShowReader::handleMediaSample};
  // Last, so that it goes first: its streaming thread ends before the FIFO and pools go.
  std::unique_ptr<DirectShow::Private::DirectShowFileReaderGraph> _graph;
};

} // namespace VideoSourcePack
