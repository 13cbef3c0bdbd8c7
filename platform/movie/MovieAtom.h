#pragma once
// The atoms of a QuickTime or MP4 file: a tree of typed boxes, most
// significant byte first, each a 32-bit size (or 1 and a 64-bit size) and
// four characters. The containers the movie code walks or changes (moov,
// trak, mdia, minf, stbl, edts, dinf, udta) are parsed into their children;
// every other atom keeps its payload as stored, so that a tree written back
// reproduces what was read.
//
// Library-free: the bytes come from a ByteSource (a file or memory) and are
// outside input. Every size is checked against the atom around it, in 64-bit
// arithmetic, before anything inside is read or allocated, and containers
// nest at most kMaxAtomDepth deep.
//
// Reentrant; a tree is a plain value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::movie {

/// Four characters as one number, the first in the highest byte ('moov' is 0x6D6F6F76).
constexpr std::uint32_t fourcc(const char (&code)[5])
{
  return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
         std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint8_t(code[3]);
}

/// Containers nest at most this deep (the moov atom is at depth 1).
inline constexpr int kMaxAtomDepth = 16;

/// The largest moov atom read: its tree is held in memory.
inline constexpr std::int64_t kMaxMovieAtomSize = std::int64_t{256} << 20;

/// The file's atoms are damaged: a size that does not fit, a count beyond the bytes, a field
/// out of range. what() says which.
class AtomError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Whether atoms of this type are parsed into children.
bool isContainerAtom(std::uint32_t type) noexcept;

struct Atom
{
  std::uint32_t type = 0;
  /// The bytes after the header, of every atom that is no container.
  std::vector<std::uint8_t> payload;
  /// The atoms inside a container, in file order.
  std::vector<Atom> children;

  bool isContainer() const noexcept { return isContainerAtom(type); }
  /// The first child of the type, or null.
  const Atom* child(std::uint32_t childType) const noexcept;
  Atom* child(std::uint32_t childType) noexcept;
  /// Every child of the type, in order.
  std::vector<const Atom*> childrenOf(std::uint32_t childType) const;
  /// The size the atom takes in a file, header included (a 64-bit header when it needs one).
  std::uint64_t encodedSize() const noexcept;
};

/// Where the bytes of a movie file come from.
class ByteSource
{
public:
  virtual ~ByteSource() = default;
  virtual std::int64_t size() const = 0;
  /// Reads n bytes at offset; - throws AtomError when they are not all there.
  virtual void read(std::int64_t offset, std::size_t n, std::uint8_t* to) const = 0;
};

class MemoryByteSource final : public ByteSource
{
public:
  /// data must outlive the source.
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(_size); }
  void read(std::int64_t offset, std::size_t n, std::uint8_t* to) const override;

private:
  const std::uint8_t* _data;
  std::size_t _size;
};

/// A regular file opened for reading.
/// - throws std::system_error (its errno; EISDIR for a directory, EINVAL for any other file that
///   is not a regular one) when it cannot be opened.
class FileByteSource final : public ByteSource
{
public:
  explicit FileByteSource(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;
  std::int64_t size() const override { return _size; }
  void read(std::int64_t offset, std::size_t n, std::uint8_t* to) const override;

private:
  int _fd;
  std::int64_t _size;
};

/// One atom at the top of a file: its type, where it starts and its whole size.
struct TopLevelAtom
{
  std::uint32_t type;
  std::int64_t offset;
  std::int64_t size;
  /// Stored with size 0, which runs to the end of the file.
  bool openEnded = false;
};

/// The atoms at the top of the file, in order; their headers alone are read.
/// - throws AtomError when one does not fit in the file (a cut file) or has an impossible size.
std::vector<TopLevelAtom> topLevelAtoms(const ByteSource& source);

/// The file's moov atom with its tree (the first one, when there are several).
/// - throws AtomError when there is none, it is damaged or larger than kMaxMovieAtomSize.
Atom readMovieAtom(const ByteSource& source);

/// Parses the atoms of [data, data + size) as the children of a container at depth.
/// - throws AtomError on damage or containers deeper than kMaxAtomDepth.
std::vector<Atom> parseAtoms(const std::uint8_t* data, std::size_t size, int depth = 1);

/// Appends the atom, header and all, to out: a 32-bit size where it fits, else the 64-bit form.
void appendAtom(const Atom& atom, std::vector<std::uint8_t>& out);

/// Writes moov into the movie file at path in place of its moov atom: the new one is appended,
/// then the old one becomes a free atom of the same size, so that a failed write leaves the old
/// movie readable (what was appended of the new one is cut off again). A last atom stored with
/// size 0 ("to the end of the file") is given its real size first. The media data and its
/// chunk offsets stay where they are.
/// - throws AtomError for a file without a moov atom or whose size-0 last atom is beyond
///   4 GiB (the file unchanged), std::system_error when writing fails.
void replaceMovieAtom(const std::string& path, const Atom& moov);

/// Writes all n bytes at offset of the open file, again after an interruption.
/// - throws std::system_error (its errno, path as text) when writing fails.
void writeAllAt(int fd, const std::uint8_t* data, std::size_t n, std::int64_t offset,
                const std::string& path);

} // namespace platform::movie
