#pragma once
// A QuickTime movie file written front to back: the ftyp atom ('qt  '), one
// mdat atom whose media data is appended as it comes, its 64-bit header
// reserved up front so that it may outgrow 4 GiB, and the moov atom behind
// it when the movie is finished. Library-free.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::movie {

struct Atom;

class MovieFileWriter
{
public:
  /// Creates the file, replacing one that exists, and writes its ftyp and mdat headers.
  /// - throws std::system_error (its errno) when it cannot be created or written.
  explicit MovieFileWriter(const std::string& path);
  /// Closes the file as it stands (neither finished nor deleted).
  ~MovieFileWriter();
  MovieFileWriter(const MovieFileWriter&) = delete;
  MovieFileWriter& operator=(const MovieFileWriter&) = delete;

  /// Appends the bytes to the media data and returns the file offset they start at.
  /// - throws std::system_error when writing fails; std::logic_error once finished or
  ///   discarded.
  std::int64_t appendMediaData(const std::uint8_t* data, std::size_t n);
  /// The file offset the next media data goes to.
  std::int64_t endOffset() const noexcept { return _end; }
  /// Sets the mdat's size, writes moov behind the media data and closes the file.
  /// - throws std::system_error when writing fails (the file stays, for discard).
  void finish(const Atom& moov);
  /// Closes the file and deletes it; nothing after a finish.
  void discard() noexcept;
  bool isOpen() const noexcept { return _fd >= 0; }
  const std::string& path() const noexcept { return _path; }

private:
  std::string _path;
  int _fd = -1;
  bool _finished = false;
  std::int64_t _mdat = 0;
  std::int64_t _end = 0;
};

} // namespace platform::movie
