#pragma once
// A movie file written by the libavformat muxer of a container name ("asf",
// "avi"), its streams coded by the libavcodec encoders of codec names:
// video by "wmv1", "wmv2" or "rawvideo", sound by "wmav2". Frames come in as
// rows of packed pixels; a coding encoder gets them converted by libswscale
// into its own pixel format (yuv420p), a raw stream stores them as they are
// given, in the file's row order. FFmpeg's headers stay in the
// implementation.
//
//   MediaWriter writer(path, "asf");
//   const int video = writer.addVideoStream({"wmv2", 640, 480, 30, 1, 1000000});
//   writer.start();
//   writer.writeVideo(video, topRow, step, 0);
//   writer.finish();
//
// The file is created by start (an existing one is replaced) and stays only once
// finish has succeeded: a writer discarded or destroyed before deletes it.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::movie {

/// The layout of the pixels handed to writeVideo.
enum class InputPixels
{
  BGR24,   ///< bytes B G R
  BGRA,    ///< bytes B G R A (the fourth unused)
  YUYV422, ///< bytes Y0 U Y1 V
  Gray8,   ///< one byte
};

struct VideoOutput
{
  /// libavcodec's encoder name: "wmv1", "wmv2" or "rawvideo".
  std::string codec;
  int width = 0;
  int height = 0;
  /// The frame rate, rateNum / rateDen Hz; frames are rateDen / rateNum s apart.
  int rateNum = 30;
  int rateDen = 1;
  /// Bits per second a coding encoder aims at; 0: its own default.
  std::int64_t bitRate = 0;
  InputPixels input = InputPixels::BGR24;
  /// A raw stream's four-character code (first character in the lowest byte); 0: the
  /// container's code for uncompressed RGB (BI_RGB).
  std::uint32_t codecTag = 0;
  /// A raw RGB stream in an AVI file is stored bottom row first (a positive bitmap height);
  /// otherwise rows are stored top row first.
  bool storedBottomUp = false;
};

struct AudioOutput
{
  /// libavcodec's encoder name: "wmav2".
  std::string codec = "wmav2";
  int sampleRate = 44100;
  int channels = 2;
  /// 0: the encoder's default.
  std::int64_t bitRate = 0;
};

class MediaWriter
{
public:
  /// - throws MovieError (notFound) when libavformat has no muxer of the name.
  MediaWriter(const std::string& path, const std::string& container);
  /// Discards a file not finished.
  ~MediaWriter();
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  /// A video stream; its index.
  /// - throws MovieError after start, for a size outside 1 ... 16384 or a rate that is not
  ///   positive, when libavcodec has no such video encoder (notFound) or it refuses the
  ///   settings.
  int addVideoStream(const VideoOutput& output);
  /// A sound stream; its index.
  /// - throws MovieError after start, when there is no such audio encoder or it refuses the
  ///   settings.
  int addAudioStream(const AudioOutput& output);
  /// Creates the file and writes its header.
  /// - throws MovieError when the file cannot be created or the muxer refuses a stream.
  void start();
  /// The frame shown at frameIndex frame intervals from the start: its top row at topRow,
  /// each next row step bytes further (a negative step walks up through memory).
  /// - throws MovieError before start, for a stream that is not video, a frame index not
  ///   after the one before, or when coding or writing fails.
  /// rowsRead, when given, is called once the rows have been read (converted or copied), before
  /// the frame is coded: the caller may reuse or release them from then on.
  void writeVideo(int stream, const std::uint8_t* topRow, std::ptrdiff_t step,
                  std::int64_t frameIndex, const std::function<void()>& rowsRead = {});
  /// frames sound frames of interleaved samples (-1 ... 1), channels of them each.
  /// - throws MovieError before start, for a stream that is not sound, or when coding or
  ///   writing fails.
  void writeAudio(int stream, const float* samples, int frames);
  /// Codes what the encoders hold back, writes the trailer and closes the file.
  /// - throws MovieError when that fails; the file is then discarded.
  void finish();
  /// Closes the file and deletes it; nothing once finished.
  void discard() noexcept;
  bool isFinished() const noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

/// The first sound stream of any file FFmpeg reads, decoded into interleaved float
/// samples. One thread at a time.
class AudioStreamDecoder
{
public:
  /// - throws MovieError when the file cannot be opened, holds no sound stream (notFound)
  ///   or its codec has no decoder.
  explicit AudioStreamDecoder(const std::string& path);
  ~AudioStreamDecoder();
  AudioStreamDecoder(const AudioStreamDecoder&) = delete;
  AudioStreamDecoder& operator=(const AudioStreamDecoder&) = delete;

  int sampleRate() const noexcept;
  int channels() const noexcept;
  /// The next decoded samples, frames x channels of them, valid until the next call; false
  /// at the end of the stream (also from a decode error on).
  bool next(const float*& samples, int& frames);

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace platform::movie
