#pragma once
// A movie file being written: its media data streamed to disk as it comes
// (::platform::movie::MovieFileWriter) and its tracks' trak atoms gathered
// until save writes the moov atom behind the data. createMovieFile makes one.
//
// Bound to one thread at a time, as the writers that share it.

#include "posekit/foundation/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::movie {
struct Atom;
class MovieFileWriter;
} // namespace platform::movie

namespace ov::image::io::movie {

class QuickTimeMovieFile
{
public:
  /// The movie's own time scale (units per second).
  static constexpr std::int32_t TIME_SCALE = 600;

  /// Made by createMovieFile on the file it has created.
  QuickTimeMovieFile(ov::string::String file_name,
                     std::unique_ptr<::platform::movie::MovieFileWriter> file);
  /// Closes the file as it stands: a movie neither saved nor discarded stays unreadable.
  ~QuickTimeMovieFile();
  QuickTimeMovieFile(const QuickTimeMovieFile&) = delete;
  QuickTimeMovieFile& operator=(const QuickTimeMovieFile&) = delete;

  const ov::string::String& fileName() const noexcept { return _file_name; }
  /// Open until saved or discarded.
  bool isOpen() const noexcept;
  /// The tkhd id of the next track, 1 for the first.
  std::uint32_t newTrackId() noexcept { return _next_track_id++; }
  /// Appends the bytes to the media data and returns their offset in the file.
  /// - throws QuickTimeError "QuickTime function call failed - " + the file system's error.
  std::int64_t appendMediaData(const std::uint8_t* data, std::size_t size);
  /// Writes the moov atom of the traks (in order) and closes the file.
  /// - throws QuickTimeError as appendMediaData; the file is then left for discard.
  void save(std::vector<::platform::movie::Atom> traks);
  /// Closes the file and deletes it; nothing once saved.
  void discard() noexcept;

private:
  ov::string::String _file_name;
  std::unique_ptr<::platform::movie::MovieFileWriter> _file;
  std::uint32_t _next_track_id = 1;
};

/// Creates a new movie file (an existing one is replaced).
/// - requires: "isQuickTimeInitialized()";
/// - throws QuickTimeError "Failed to create file " + file_name + " - " + the text of the file
///   system's error.
std::shared_ptr<QuickTimeMovieFile> createMovieFile(const ov::string::String& file_name);

} // namespace ov::image::io::movie
