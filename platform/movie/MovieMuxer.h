#pragma once
// A QuickTime movie file written by libavformat's "mov" muxer: video
// streams fed with the packets of VideoEncoders, and streams that copy a
// track of another movie file packet by packet, with its codec parameters.
// Every stream is added before start; the tracks follow in the order of
// their streams (track id = stream index + 1), and the moov atom goes behind
// the media data when the movie is finished. FFmpeg's headers stay in the
// implementation.
//
// The file is made by the constructor and stays only once finish has
// succeeded: a muxer discarded or destroyed before deletes it.
//
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::movie {

class VideoEncoder;
struct EncodedPacket;

class MovieMuxer
{
public:
  /// Creates the file (an existing one is replaced); the movie's own time scale.
  /// - throws MovieError when the file cannot be created.
  MovieMuxer(const std::string& path, std::int32_t movieTimeScale);
  /// Discards a movie not finished.
  ~MovieMuxer();
  MovieMuxer(const MovieMuxer&) = delete;
  MovieMuxer& operator=(const MovieMuxer&) = delete;

  /// A video stream of the encoder's codec, size and parameter sets; returns its index. The
  /// media time scale of every video track is the first one's encoder time scale (the
  /// muxer has one for all), the times of another rescaled to it. The encoder must outlive
  /// the call only.
  /// - throws MovieError after start.
  int addVideoStream(const VideoEncoder& encoder);
  /// A stream that copies the track (its tkhd id) of the movie file at sourcePath; returns
  /// its index.
  /// - throws MovieError after start, or when the file cannot be read or has no such track.
  int addCopiedStream(const std::string& sourcePath, std::uint32_t trackId);
  /// Writes the file's header; the streams are fixed from here on.
  /// - throws MovieError when the muxer refuses a stream or writing fails.
  void start();

  /// Appends the packet to the video stream; its times are in the encoder's time scale.
  /// - throws MovieError before start, for a stream not made by addVideoStream, when its
  ///   decode time does not follow the one before or writing fails.
  void write(int stream, const EncodedPacket& packet);
  /// Copies every packet of the copied stream's track, in decode order; returns how many.
  /// - throws MovieError before start, for a stream not made by addCopiedStream, when
  ///   reading or writing fails.
  std::int64_t copyPackets(int stream);

  /// Writes the sample tables (the moov atom) and closes the file.
  /// - throws MovieError when writing fails; the file is then discarded.
  void finish();
  /// Closes the file and deletes it; nothing once finished.
  void discard() noexcept;
  bool isFinished() const noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace platform::movie
