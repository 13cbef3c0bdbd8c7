#pragma once
// Private to the movie compressor: one source movie recompressed into one
// destination movie, track by track in the source's order. Video tracks are
// decoded frame by frame and encoded to H.264 (QuickTimeVideoTrackCompressor),
// every other track is copied packet by packet; the destination is written
// by the media layer's muxer (::platform::movie::MovieMuxer). Once it is
// finished, each destination track is given the source track's matrix and,
// when the source had chains, the transform chain of every encoded frame,
// matched by display time, through the moov atom's replacement.
//
//   open -> compressAll -> saveMovie
//
// The destination exists as a movie only after saveMovie: one not saved (a
// failure anywhere, a compressor destroyed before) is deleted. The source is
// only read.
//
// Bound to one thread; the status is sent on it.

#include "posekit/foundation/Signal.h"
#include "posekit/foundation/String.h"
#include "posekit/imagetransform/detail/QuickTimeVideoTrackCompressor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::movie {
class MovieMuxer;
}

namespace ov::image::io::movie {

class QuickTimeMovie;
class QuickTimeTransformChainContainer;

class QuickTimeMovieCompressor
{
public:
  struct Status
  {
    /// Tracks of the source movie.
    std::int32_t num_tracks = 0;
    /// The track being processed (from 0).
    std::int32_t track_index = 0;
    /// The frame being processed within it.
    std::int32_t frame_index = 0;
    /// Samples of the current track.
    std::int32_t num_frames = 0;
    /// Frames processed so far over all tracks.
    std::int32_t frames_done = 0;
    /// Samples of all tracks.
    std::int32_t frames_total = 0;
    /// 1 while a video track is compressed, 2 while another is copied.
    std::int32_t mode = 0;
  };
  using StatusSignal = ov::pattern::signalslot::Signal<void(Status)>;

  /// Codec type "avc1", codec quality 512.
  QuickTimeMovieCompressor();
  /// Deletes a destination not saved; never throws.
  ~QuickTimeMovieCompressor();
  QuickTimeMovieCompressor(const QuickTimeMovieCompressor&) = delete;
  QuickTimeMovieCompressor& operator=(const QuickTimeMovieCompressor&) = delete;

  /// Ends what was open (saveMovie), opens the source and creates the destination (an
  /// existing file is replaced; the source itself is refused).
  /// - throws QuickTimeError: the source's opening failure; "Failed to create file " + the
  ///   destination + " - " and the text for the destination (-47 when it is the source).
  ///   Nothing stays open and no destination remains.
  void open(const ov::string::String& source, const ov::string::String& destination);
  /// countFrames, then every track: video tracks ('vide', 'MPEG') compressTrack, others
  /// copyTrack.
  /// - requires: "isOpen()";
  /// - throws QuickTimeError for a failure of decoding, encoding or writing; IOException
  ///   "Compressor did not honour display times." when an encoded frame has a display time
  ///   no source frame has. The destination is deleted on any failure.
  void compressAll();
  /// Finishes the destination, sets its tracks' matrices and chains, and closes both movies;
  /// nothing when none is open. A destination compressAll has not filled is deleted.
  /// - throws QuickTimeError "QuickTime function call failed - " and the text; the destination
  ///   is then deleted.
  void saveMovie();
  /// Closes both movies and deletes the destination; nothing when none is open.
  void discard() noexcept;

  /// Status: num_tracks and frames_total (the samples of every track) set, the rest 0.
  void countFrames();
  /// The 1-based source track, encoded into its destination track.
  void compressTrack(int track);
  /// The 1-based source track, copied into its destination track.
  void copyTrack(int track);

  void setCodecQuality(int codec_quality) noexcept { _codec_quality = codec_quality; }
  int codecQuality() const noexcept { return _codec_quality; }
  std::uint32_t codecType() const noexcept { return _codec_type; }
  StatusSignal& statusSignal() noexcept { return _status_signal; }
  const Status& status() const noexcept { return _status; }
  bool isOpen() const noexcept { return _source != nullptr; }

  /// Given to every video track compressor (a test seam).
  void setEncodedFrameFilter(QuickTimeVideoTrackCompressor::EncodedFrameFilter filter);

private:
  /// What a destination track is given once the muxer is done with it.
  struct TrackResult
  {
    std::array<std::uint8_t, 36> matrix{};
    bool has_matrix = false;
    std::shared_ptr<QuickTimeTransformChainContainer> chains;
    /// Samples written: the muxer leaves out a track without any.
    std::int64_t samples = 0;
  };

  /// Adds the destination's streams, one a source track, and starts the muxer.
  void prepareTracks();
  /// The samples of the 1-based source track.
  std::int64_t sampleCount(int track) const;
  void sendStatus();

  std::uint32_t _codec_type = QuickTimeVideoTrackCompressor::H264_CODEC;
  int _codec_quality = 512;
  std::shared_ptr<QuickTimeMovie> _source;
  std::string _source_path;
  std::shared_ptr<::platform::movie::MovieMuxer> _destination;
  ov::string::String _destination_name;
  std::string _destination_path;
  /// Per source track: the video track's compressor (null for copied tracks), the muxer's
  /// stream, what the track gets afterwards.
  std::vector<std::unique_ptr<QuickTimeVideoTrackCompressor>> _video_tracks;
  std::vector<int> _streams;
  std::vector<TrackResult> _results;
  QuickTimeVideoTrackCompressor::EncodedFrameFilter _filter;
  /// compressAll has filled the destination.
  bool _compressed = false;
  Status _status;
  StatusSignal _status_signal;
};

/// The fraction of the frames done: frames_done over frames_total, both taken as unsigned;
/// 1.0 when there are no frames at all.
double progressOf(const QuickTimeMovieCompressor::Status& status) noexcept;

} // namespace ov::image::io::movie
