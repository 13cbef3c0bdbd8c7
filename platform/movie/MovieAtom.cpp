#include "platform/movie/MovieAtom.h"

#include "platform/movie/BigEndian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace platform::movie {

namespace {

std::uint64_t u64(const std::uint8_t* p)
{
  return std::uint64_t(readU32(p)) << 32 | readU32(p + 4);
}


std::string typeText(std::uint32_t type)
{
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type >> (24 - 8 * i));
    text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

struct Header
{
  std::uint32_t type;
  std::uint64_t size; // whole atom
  std::uint32_t headerSize;
};

// The header of the atom at the start of [p, p + left): a size 0 runs to the end.
Header header(const std::uint8_t* p, std::uint64_t left)
{
  if (left < 8)
    throw AtomError("atom header cut");
  Header h{readU32(p + 4), readU32(p), 8};
  if (h.size == 1) {
    if (left < 16)
      throw AtomError("64-bit atom header cut");
    h.size = u64(p + 8);
    h.headerSize = 16;
  } else if (h.size == 0) {
    h.size = left;
  }
  if (h.size < h.headerSize || h.size > left)
    throw AtomError("atom '" + typeText(h.type) + "' does not fit in its container");
  return h;
}

constexpr std::uint32_t kUserData = fourcc("udta");

} // namespace

bool isContainerAtom(std::uint32_t type) noexcept
{
  switch (type) {
  case fourcc("moov"):
  case fourcc("trak"):
  case fourcc("mdia"):
  case fourcc("minf"):
  case fourcc("stbl"):
  case fourcc("edts"):
  case fourcc("dinf"):
  case kUserData: return true;
  default: return false;
  }
}

const Atom* Atom::child(std::uint32_t childType) const noexcept
{
  for (const Atom& a : children)
    if (a.type == childType)
      return &a;
  return nullptr;
}

Atom* Atom::child(std::uint32_t childType) noexcept
{
  for (Atom& a : children)
    if (a.type == childType)
      return &a;
  return nullptr;
}

std::vector<const Atom*> Atom::childrenOf(std::uint32_t childType) const
{
  std::vector<const Atom*> found;
  for (const Atom& a : children)
    if (a.type == childType)
      found.push_back(&a);
  return found;
}

std::uint64_t Atom::encodedSize() const noexcept
{
  std::uint64_t body = payload.size();
  if (isContainer())
    for (const Atom& a : children)
      body += a.encodedSize();
  return body + 8 > std::numeric_limits<std::uint32_t>::max() ? body + 16 : body + 8;
}

namespace {

// The atoms of [at, at + size) of the source as the children of a container at depth: the
// headers read one by one, each leaf's payload straight into its atom, so that what is
// allocated is what the atoms hold.
std::vector<Atom> readAtoms(const ByteSource& source, std::int64_t at, std::uint64_t size,
                            int depth)
{
  std::vector<Atom> atoms;
  std::uint64_t done = 0;
  while (done < size) {
    if (depth > kMaxAtomDepth)
      throw AtomError("atoms nest too deep");
    const std::uint64_t left = size - done;
    const std::int64_t start = at + static_cast<std::int64_t>(done);
    std::uint8_t bytes[16] = {};
    source.read(start, static_cast<std::size_t>(std::min<std::uint64_t>(left, 16)), bytes);
    // QuickTime ends a user-data list with a 32-bit zero.
    if (left == 4 && readU32(bytes) == 0)
      break;
    const Header h = header(bytes, left);
    Atom atom;
    atom.type = h.type;
    const std::int64_t body = start + h.headerSize;
    const std::uint64_t bodySize = h.size - h.headerSize;
    if (atom.isContainer()) {
      atom.children = readAtoms(source, body, bodySize, depth + 1);
    } else {
      atom.payload.resize(static_cast<std::size_t>(bodySize));
      source.read(body, atom.payload.size(), atom.payload.data());
    }
    atoms.push_back(std::move(atom));
    done += h.size;
  }
  return atoms;
}

} // namespace

std::vector<Atom> parseAtoms(const std::uint8_t* data, std::size_t size, int depth)
{
  return readAtoms(MemoryByteSource(data, size), 0, size, depth);
}

void appendAtom(const Atom& atom, std::vector<std::uint8_t>& out)
{
  const std::uint64_t size = atom.encodedSize();
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    appendU32(out, 1);
    appendU32(out, atom.type);
    appendU32(out, static_cast<std::uint32_t>(size >> 32));
    appendU32(out, static_cast<std::uint32_t>(size));
  } else {
    appendU32(out, static_cast<std::uint32_t>(size));
    appendU32(out, atom.type);
  }
  if (atom.isContainer())
    for (const Atom& a : atom.children)
      appendAtom(a, out);
  else
    out.insert(out.end(), atom.payload.begin(), atom.payload.end());
}

void MemoryByteSource::read(std::int64_t offset, std::size_t n, std::uint8_t* to) const
{
  if (offset < 0 || static_cast<std::uint64_t>(offset) > _size || n > _size - offset)
    throw AtomError("read past the end of the data");
  // An empty leaf atom reads into the data() of an empty vector, a null pointer.
  if (n > 0)
    std::memcpy(to, _data + offset, n);
}

FileByteSource::FileByteSource(const std::string& path)
    // Not blocking on a FIFO's missing writer: only regular files are read.
    : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), _size(0)
{
  if (_fd < 0)
    throw std::system_error(errno, std::generic_category(), path);
  struct stat st{};
  int error = 0;
  if (::fstat(_fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL; // a FIFO, a device, a socket
  if (error != 0) {
    ::close(_fd);
    throw std::system_error(error, std::generic_category(), path);
  }
  _size = st.st_size;
}

FileByteSource::~FileByteSource()
{
  ::close(_fd);
}

void FileByteSource::read(std::int64_t offset, std::size_t n, std::uint8_t* to) const
{
  if (offset < 0 || offset > _size || n > static_cast<std::uint64_t>(_size - offset))
    throw AtomError("read past the end of the file");
  while (n > 0) {
    const ssize_t got = ::pread(_fd, to, n, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw AtomError("the file could not be read");
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
}

std::vector<TopLevelAtom> topLevelAtoms(const ByteSource& source)
{
  std::vector<TopLevelAtom> atoms;
  const std::int64_t size = source.size();
  std::int64_t at = 0;
  while (at < size) {
    std::uint8_t bytes[16] = {};
    const std::uint64_t left = static_cast<std::uint64_t>(size - at);
    source.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(left, 16)), bytes);
    const Header h = header(bytes, left);
    atoms.push_back({h.type, at, static_cast<std::int64_t>(h.size), readU32(bytes) == 0});
    at += static_cast<std::int64_t>(h.size);
  }
  return atoms;
}

Atom readMovieAtom(const ByteSource& source)
{
  for (const TopLevelAtom& top : topLevelAtoms(source)) {
    if (top.type != fourcc("moov"))
      continue;
    if (top.size > kMaxMovieAtomSize)
      throw AtomError("moov atom larger than " + std::to_string(kMaxMovieAtomSize >> 20) +
                      " MiB");
    std::uint8_t bytes[16] = {};
    source.read(top.offset, static_cast<std::size_t>(std::min<std::int64_t>(top.size, 16)), bytes);
    const Header h = header(bytes, static_cast<std::uint64_t>(top.size));
    Atom moov;
    moov.type = h.type;
    moov.children = readAtoms(source, top.offset + h.headerSize, h.size - h.headerSize, 2);
    return moov;
  }
  throw AtomError("no moov atom");
}

namespace {

struct Descriptor
{
  int fd;
  ~Descriptor() { ::close(fd); }
};

} // namespace

void writeAllAt(int fd, const std::uint8_t* data, std::size_t n, std::int64_t offset,
                const std::string& path)
{
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, offset);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      throw std::system_error(errno, std::generic_category(), path);
    data += put;
    n -= static_cast<std::size_t>(put);
    offset += put;
  }
}

void replaceMovieAtom(const std::string& path, const Atom& moov)
{
  std::vector<TopLevelAtom> atoms;
  {
    const FileByteSource source(path);
    atoms = topLevelAtoms(source);
  }
  const auto old = std::find_if(atoms.begin(), atoms.end(),
                                [](const TopLevelAtom& a) { return a.type == fourcc("moov"); });
  if (old == atoms.end())
    throw AtomError("no moov atom");
  const TopLevelAtom& last = atoms.back();
  // A last atom stored with size 0 runs to the end of the file: it would swallow what is
  // appended. It takes its real size first, which must fit its 32-bit size field.
  if (last.openEnded && last.size > std::numeric_limits<std::uint32_t>::max())
    throw AtomError("the last atom runs to the end of a file beyond 4 GiB");
  std::vector<std::uint8_t> bytes;
  appendAtom(moov, bytes);

  const Descriptor file{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
  if (file.fd < 0)
    throw std::system_error(errno, std::generic_category(), path);
  if (last.openEnded) {
    std::vector<std::uint8_t> size;
    appendU32(size, static_cast<std::uint32_t>(last.size));
    writeAllAt(file.fd, size.data(), size.size(), last.offset, path);
  }
  // The new atom first, behind everything, so that a failure leaves the old one readable; a
  // part written is cut off again.
  const std::int64_t end = last.offset + last.size;
  try {
    writeAllAt(file.fd, bytes.data(), bytes.size(), end, path);
  } catch (const std::system_error&) {
    (void)::ftruncate(file.fd, end);
    throw;
  }
  const std::uint8_t freeType[4] = {'f', 'r', 'e', 'e'};
  // The type follows a 32-bit size, or 1 and a 64-bit size: both put it at byte 4.
  writeAllAt(file.fd, freeType, 4, old->offset + 4, path);
}

} // namespace platform::movie
