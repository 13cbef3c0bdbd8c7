#pragma once
// VideoSourcePack::HD3Stream: the frames of a raw 12-bit gray recording
// (".hd3"): a 708-byte header, then equal frame records, each some skipped
// bytes and one image of little-endian 16-bit pixels of which the low 12 bits
// count. Frames come out as GRAY_8U images, the top 8 of the 12 bits.
//
// File layout (offsets from the start, little-endian):
//   544 k (unsigned byte): 496-byte blocks in front of every frame
//   545 layout version; only 1 is read
//   548 width, 552 height (signed 32-bit; 1 .. 16384 accepted)
//   584 s (unsigned 16-bit): bytes between a frame's 12-byte header and its pixels
//   708 frame records of F = 496 k + 12 + s + 2 width height bytes
// Bytes after the last whole record are ignored.
//
// The file's bytes are outside input: the header is checked before anything
// is sized by it, and a short read ends the stream (no frame, good flag
// clear until the next open).
//
// Not thread-safe: one owner.

#include "posekit/numerics/Vector.h"

#include <QString>

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace VideoSourcePack {

class HD3Stream
{
public:
  HD3Stream();
  HD3Stream(HD3Stream&&) noexcept;
  HD3Stream& operator=(HD3Stream&&) noexcept;
  ~HD3Stream();

  /// Opens and parses the file; on failure the stream is as it was.
  /// - throws: Debug::Error<FileReaderInterface> "Could not open file: " (details the name),
  ///   "Could not read from file" (short header, no whole frame), "Parsing of this hds file
  ///   type is not implemented", "Invalid frame size in file: " (details the name).
  void open(const QString& file_name);
  /// The same over bytes from any stream (in memory, for instance), named file_name.
  void open(std::unique_ptr<std::istream> stream, const QString& file_name);

  /// Reads the frame at the next index into image (a GRAY_8U image, given its own memory of
  /// the frame size when its size differs) and returns that index, advancing it; -1 at the
  /// end, after a failure, or on a short read (which clears the good flag).
  /// - throws: Debug::FatalProgramError "Expected 12 bit image" for a value above 4095.
  int readFrame(ov::image::ImageBase& image);
  /// The next frame index becomes index (a negative one 0); an index not below numFrames
  /// and a stream that is not good change nothing.
  void seek(int index);
  /// The next index is not below numFrames, or the stream is not good.
  bool atEnd() const;
  bool good() const { return _good; }

  ov::vector::iVector2 size() const { return ov::vector::iVector2(_width, _height); }
  int numFrames() const { return _numFrames; }
  int nextFrameIndex() const { return _next; }
  const QString& fileName() const { return _fileName; }
  int frameRate() const { return 50; }
  /// Bytes of one frame record.
  std::uint64_t recordSize() const { return _recordSize; }

private:
  void parse(const QString& file_name);

  std::unique_ptr<std::istream> _in;
  bool _good = false;
  QString _fileName;
  int _width = 0;
  int _height = 0;
  std::uint64_t _headerEnd = 0;
  int _numFrames = 0;
  int _next = 0;
  std::uint64_t _recordSize = 0;
  std::uint64_t _skipBytes = 0; // 496 k + 12 + s
  std::vector<std::uint16_t> _pixels;
};

namespace detail {
/// 8-bit values = 16-bit values >> 4, n of them: whole groups of 16 with SSE2, the rest one
/// at a time.
void convert12To8(const std::uint16_t* src, std::uint8_t* dst, std::size_t n);
/// The largest of n values (0 for none).
std::uint16_t maxValue(const std::uint16_t* values, std::size_t n);
} // namespace detail

} // namespace VideoSourcePack
