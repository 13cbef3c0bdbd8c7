#pragma once
// The public face of movie reading: a movie file's video tracks read frame
// by frame, with seeks, track information and durations, the failures of
// the movie layer turned into load errors. A track is named by its index
// among the movie's video tracks; times are 100 ns ticks.
//
//   ov::image::io::movie::Reader reader(name);
//   while (!reader.eof(0)) use(reader.nextFrame(0));
//
// The movie framework must have been started (ov::image::io::movie::initialize).
// Bound to one thread.

#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"

#include <cstdint>
#include <memory>

namespace ov::image::io::movie {

class Reader
{
public:
  /// A closed reader.
  Reader();
  /// A reader open on the file, as open.
  explicit Reader(const ov::string::String& file_name);
  virtual ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Opens the file in place of the movie held, which stays when opening fails.
  /// - throws LoadException (1102) with the movie layer's text as message and its exception
  ///   as cause.
  void open(const ov::string::String& file_name);
  bool isOpen() const noexcept { return _reader != nullptr; }
  /// The number of video tracks, 0 when closed.
  int numTracks() const noexcept;

  // Each of these requires "isOpen()". rewind and nextFrame turn the movie layer's failures
  // into LoadException as open does; the others pass them (a track index outside the video
  // tracks fails "track_index < _video_track_info.size()").

  TrackInfo trackInfo(int track) const;
  /// The next frame, null after the last; frame_duration is handed to the track reader.
  std::shared_ptr<ImageBase> nextFrame(int track, std::int64_t* frame_duration = nullptr);
  /// Back to the first frame; the track's display time in media units.
  std::int64_t rewind(int track);
  /// 1 when the track then stands at the frame, 0 at its end.
  int seekFrame(int track, int frame_index);
  /// The track has no further frame.
  bool eof(int track) const;
  std::int64_t trackDuration(int track) const;
  int frameIndex(int track) const;

private:
  std::shared_ptr<QuickTimeMovieReader> _reader;
};

} // namespace ov::image::io::movie
