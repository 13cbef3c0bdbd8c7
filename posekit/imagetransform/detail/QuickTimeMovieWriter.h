#pragma once
// Private to the movie writer: one movie file being written, with its
// tracks. Every track has its track writer, its frames' transform chains and
// its raw sample maker; a track whose opening failed keeps its entry without
// them and is left out when the movie is saved.
//
// Bound to one thread at a time.

#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/MovieWriter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov::image::io::movie {

class QuickTimeMovieFile;
class QuickTimeRawSampleMaker;
class QuickTimeTrackWriter;
class QuickTimeTransformChainContainer;

/// The movie's time scale of every track's media.
inline constexpr std::int32_t WRITER_TIME_SCALE = 600;

/// tkhd's matrix of a placement matrix M: row i is (M[0][i], M[1][i], M[2][i]), the first two
/// 16.16 fixed and the third 2.30, truncated towards zero and clamped to 32 bits (NaN 0).
std::array<std::int32_t, 9> trackMatrix(const std::array<std::array<double, 3>, 3>& m) noexcept;

class QuickTimeMovieWriter
{
public:
  struct TrackData
  {
    TrackSettings settings;
    std::shared_ptr<QuickTimeTrackWriter> track_writer;
    std::shared_ptr<QuickTimeTransformChainContainer> chains;
    std::shared_ptr<QuickTimeRawSampleMaker> sample_maker;
  };

  /// Creates the movie file (createMovieFile).
  explicit QuickTimeMovieWriter(const ov::string::String& file_name);
  /// Closes (saves) a movie not closed; failures are logged as destructor warnings.
  ~QuickTimeMovieWriter();
  QuickTimeMovieWriter(const QuickTimeMovieWriter&) = delete;
  QuickTimeMovieWriter& operator=(const QuickTimeMovieWriter&) = delete;

  /// Appends the track's entry, opens it and returns its index.
  int newTrack(const TrackSettings& settings);
  void openTrack(TrackData& track_data);
  /// See Writer::writeFrame; frame_duration in 100 ns ticks.
  void writeFrame(unsigned int track_index, const ImageBase& image, std::int64_t frame_duration);
  /// Saves every track with its chains, then the movie; on a failure the movie is discarded.
  void close();
  void saveMovie();
  /// Throws the movie away and deletes its file.
  void discard() noexcept;

  const ov::string::String& fileName() const noexcept { return _file_name; }
  std::size_t trackCount() const noexcept { return _track_data.size(); }
  /// Neither saved nor discarded yet.
  bool isOpen() const noexcept { return _movie != nullptr; }

private:
  std::shared_ptr<QuickTimeMovieFile> _movie;
  std::vector<TrackData> _track_data;
  ov::string::String _file_name;
};

} // namespace ov::image::io::movie
