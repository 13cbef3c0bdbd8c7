#pragma once
// Reads the video tracks of a movie file: opens the movie, lists its video
// tracks (media 'vide' or 'MPEG'; sound and other tracks take no index) and
// keeps a track reader for each. Track index i (0-based) names the i-th
// video track; times are 100 ns ticks.
//
//   QuickTimeMovieReader reader(name);
//   while (auto frame = reader.nextFrame(0)) use(*frame);
//
// Bound to one thread.

#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::image::io::movie {

class QuickTimeMovie;
class QuickTimeTrackReader;

/// A video track as its first sample description and its media give it.
struct VideoTrackInfo
{
  /// The trak's 1-based position in the movie.
  std::int32_t track_number;
  /// The codec's four characters, the first in the highest byte.
  std::uint32_t codec_type;
  std::int16_t width;
  std::int16_t height;
  std::int16_t depth;
  std::int32_t sample_count;
  bool has_transform_chain;
  /// In 100 ns ticks.
  std::int64_t duration;
};

struct TrackInfo
{
  std::int32_t width;
  std::int32_t height;
  /// bestImageCode of the codec and depth.
  ImageCode image_code;
  std::int32_t frame_count;
  bool has_transform_chain;
  std::uint32_t codec_type;
  std::int64_t duration;
};

class QuickTimeMovieReader
{
public:
  /// - throws what openMovie throws; LoadException "No video tracks in movie"; the track
  ///   readers' failures, and the chain containers' for a damaged 'OVtc' item.
  explicit QuickTimeMovieReader(const ov::string::String& file_name);
  ~QuickTimeMovieReader();
  QuickTimeMovieReader(const QuickTimeMovieReader&) = delete;
  QuickTimeMovieReader& operator=(const QuickTimeMovieReader&) = delete;

  /// The number of video tracks.
  std::size_t size() const noexcept { return _video_track_info.size(); }
  /// Each of these requires "track_index < _video_track_info.size()" (nextFrame
  /// "track_index < _track_decompressors.size()").
  QuickTimeTrackReader& trackReader(unsigned int track_index);
  std::shared_ptr<ImageBase> nextFrame(unsigned int track_index,
                                       std::int64_t* frame_duration = nullptr);
  std::int64_t rewind(unsigned int track_index);
  std::int64_t currentTime(unsigned int track_index) const;
  bool eof(unsigned int track_index) const;
  std::int32_t frameIndex(unsigned int track_index) const;
  bool seekFrame(unsigned int track_index, std::int32_t frame_index);
  std::int64_t trackDuration(unsigned int track_index) const;
  TrackInfo trackInfo(unsigned int track_index) const;

  /// The video tracks of the movie, in track order.
  /// - requires: "movie != NULL"; throws the chain container's LoadException for a damaged
  ///   'OVtc' item.
  static std::vector<VideoTrackInfo> getVideoTracks(const std::shared_ptr<QuickTimeMovie>& movie);

private:
  const QuickTimeTrackReader& reader(unsigned int track_index) const;
  QuickTimeTrackReader& reader(unsigned int track_index);

  ov::string::String _file_name;
  std::shared_ptr<QuickTimeMovie> _movie;
  std::vector<VideoTrackInfo> _video_track_info;
  std::vector<std::unique_ptr<QuickTimeTrackReader>> _track_decompressors;
};

} // namespace ov::image::io::movie
