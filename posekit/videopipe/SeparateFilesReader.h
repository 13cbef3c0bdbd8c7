#pragma once
// VideoSourcePack::SeparateFilesReader: the reader of recordings kept as one
// image file per frame - a list file (".lst", 8-bit text of white-space
// separated names, relative ones taken from the list's folder) or a numbered
// PNG sequence: folder, "/", prefix, "_", channel, "_", the frame number with
// at least six digits, ".png" (the unbroken run of numbers from the first).
// Frames take the code and size of the first image, at a nominal 60 Hz.
//
// A list file is outside input: each of its tokens is only taken as a file
// name, and kept when it names a readable regular file.
//
// Threading: as every reader (FileReaderInterface.h).

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/ReaderPools.h"

#include <QString>

#include <memory>
#include <vector>

namespace VideoSourcePack {

class SeparateFilesReader : public FileReaderInterface
{
public:
  /// The images a list file names.
  /// - throws: as open.
  SeparateFilesReader(int channel, const QString& path, int capacity);
  /// A numbered sequence: path is a folder (then joined to prefix by "/"; an empty prefix
  /// means "img") or a file of the sequence, whose name up to its first dot is the prefix.
  /// - throws: as open.
  SeparateFilesReader(int channel, int capacity, const QString& path, const QString& prefix,
                      int first_number);
  ~SeparateFilesReader() override;

  /// Pools of capacity images of the sequence's code and size and capacity frames, open;
  /// then rewinds.
  void start() override;
  /// Closes both pools, so that a read waiting for one returns empty-handed.
  void stop() override;
  /// The next image as a frame numbered by its position (the conversion is not used). At
  /// the end: with loop on the sequence starts again; else the warning "End of sequence
  /// reached." and nothing. A file that does not load ("Could not load image: ") or has
  /// another size ("Unexpected image dimensions detected in image sequence: ") is logged,
  /// skipped and gives nothing.
  /// - throws: Debug::FatalProgramError "Unrecognized file format" for a name that does not
  ///   end in "png" (exact case); the reader error "Could not load image at: " for ".ovs".
  std::shared_ptr<CameraPack::VideoFrame> readNextImage(const ImageConversion& conversion) override;
  bool atEnd() const override;
  void rewind() override { _position = 0; }
  /// Reads the list or the sequence again; on failure the reader is as it was.
  /// - throws: Debug::Error<FileReaderInterface> "File does not exist: ", "File is not
  ///   readable: " (list files), "Could not find any image at path: ", "Could not load image
  ///   at: " (a first image that is not a PNG), and the PNG reader's load errors.
  void open(const QString& file_name) override { init(file_name); }
  /// The list file, or the sequence's folder, "/" and prefix.
  QString fileName() const override { return _name; }
  CameraPack::VideoFormat videoFormat() const override;
  /// Nothing: the capacity is fixed when the reader is made.
  void changeBufferCapacity(int) override {}
  int imageCode() const override { return _code; }
  int numFrames() const override { return static_cast<int>(_fileNames.size()); }
  int frameRate() const override { return 60; }
  int nextFrameNumber() const override { return static_cast<int>(_position); }
  void setNextFrameNumber(int frame_number) override { _position = static_cast<unsigned int>(frame_number); }
  bool loop() const override { return _loop; }
  void setLoop(bool loop) override { _loop = loop; }
  bool streamFlag() const override { return false; }

  const std::vector<QString>& fileNames() const { return _fileNames; }

private:
  void init(const QString& path);
  std::vector<QString> namesFromListFile(const QString& path, QString& name) const;
  std::vector<QString> namesFromPattern(const QString& path, QString& name) const;

  int _channel;
  std::vector<QString> _fileNames;
  QString _name;
  int _firstNumber = 0;
  unsigned int _position = 0;
  ov::vector::iVector2 _frameSize{0, 0};
  ov::image::ImageCode _code = ov::image::GRAY_8U;
  bool _loop = false;
  ReaderPools _pools;
  int _capacity;
};

} // namespace VideoSourcePack
