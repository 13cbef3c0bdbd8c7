#pragma once
// The public face of movie writing: uncompressed QuickTime movies, one video
// track per source, every frame stored as a raw sample of its track's code
// (see detail/QuickTimeRawSampleMaker.h) and the transform chain of every
// frame kept in the track's user data when the movie is closed.
//
//   ov::image::io::movie::Writer writer;
//   writer.open("take");                       // writes take.mov
//   const int t = writer.newTrack({GRAY_16U, 640, 480});
//   writer.writeFrame(t, frame);               // 1/30 s each
//   writer.close();
//
// The movie framework must have been started (ov::image::io::movie::initialize).
// Bound to one thread.

#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ov::image::io::movie {

class QuickTimeMovieWriter;

/// A new track: its frames' image code and size, and the 3 x 3 matrix, row by row, that places
/// it in the movie (a translation in the third column).
struct TrackSettings
{
  ImageCode image_code = RGB_24U;
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  std::array<std::array<double, 3>, 3> matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

class Writer
{
public:
  /// A closed writer; its frames last 1/30 s (333333 ticks of 100 ns).
  Writer();
  /// Closes; a failed save is logged at level 2, nothing is thrown.
  virtual ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Closes the movie held, then creates the movie file, ".mov" appended unless the name ends
  /// in it (compared case-sensitively). An existing file is replaced.
  /// - throws SaveException (1103) with the failure's text and the failure as cause; the
  ///   writer is then closed.
  void open(const ov::string::String& file_name);
  /// Adds a video track and returns its index (the number of tracks before).
  /// - requires: "_impl->movie_writer"; the settings' code and size rules.
  int newTrack(const TrackSettings& settings);
  /// Appends the image as the track's next frame, with the chain it carries.
  /// - requires: "_impl->movie_writer", "track_index < _track_data.size()",
  ///   "_settings.size == image_base.size()": a refused frame leaves the movie as it was;
  /// - a failed conversion into the sample code passes its exception, the movie kept;
  /// - a failure to write the file discards the movie (its file is deleted) and passes the
  ///   QuickTime exception.
  void writeFrame(int track_index, const ImageBase& image);
  /// Saves and closes the movie; nothing when none is open. The writer is closed afterwards in
  /// every case.
  /// - throws SaveException (1103): a failure to save, with it as cause (the movie's file is
  ///   then deleted).
  void close();
  bool isOpen() const noexcept;
  /// 100 ns ticks a frame lasts.
  std::int64_t frameDuration() const noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace ov::image::io::movie
