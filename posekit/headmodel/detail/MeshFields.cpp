/*
 * Reads and writes the single fields of a mesh file as data stream, raw binary or text. The public
 * methods of FieldReader make the range checks and rest on virtual calls that each form supplies:
 * reading an integer, reading a real, and telling whether enough bytes are left. A failed check
 * ends in fail, which throws. The writers mirror the readers, and the factory functions at the end
 * choose the class. The text classes switch the stream's locale for as long as they live.
 */
#include "posekit/headmodel/detail/MeshFields.h"

#include "posekit/headmodel/MeshError.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

namespace FaceMeshPack::detail {

using ov::vector::dVector3;

void throwInvalidSubscript() { throw std::out_of_range("invalid vector<T> subscript"); }

std::int64_t FieldReader::count(std::int64_t low, std::int64_t high, unsigned bytes, const char* message)
{
  std::int64_t value = 0;
  // The range test comes before holds, so with a low of 0 or more the cast gets no negative value.
  // With the limits readBase passes, count * bytes is at most 100000 * 24 = 2400000, far from
  // overflow.
  if (!readInteger(value) || value < low || value > high ||
      !holds(static_cast<std::uint64_t>(value), bytes))
    fail(message);
  return value;
}

std::int64_t FieldReader::index(std::int64_t below, const char* message)
{
  std::int64_t value = 0;
  if (!readInteger(value) || value < 0 || value >= below)
    fail(message);
  return value;
}

double FieldReader::real(const char* message)
{
  // The text form cannot hold an infinity or a NaN; the binary forms count one as
  // unreadable too, so that no later step computes with it.
  double value = 0;
  if (!readReal(value) || !std::isfinite(value))
    fail(message);
  return value;
}

dVector3 FieldReader::point(const char* message)
{
  // Three statements fix the order x, y, z; as arguments of one constructor call the reads could
  // run in another order.
  const double x = real(message);
  const double y = real(message);
  const double z = real(message);
  return dVector3(x, y, z);
}

void FieldWriter::point(const dVector3& p, const char* after)
{
  real(p.x());
  text(" ");
  real(p.y());
  text(" ");
  real(p.z());
  text(after);
}

// imbue returns the locale it replaces, so saving and switching are one step. The classic locale
// writes 1.5 with a point and 1000 without grouping, whatever locale the stream had.
ClassicLocaleScope::ClassicLocaleScope(std::ios_base& stream)
    : _stream(stream), _previous(stream.imbue(std::locale::classic()))
{
}

ClassicLocaleScope::~ClassicLocaleScope() { _stream.imbue(_previous); }

namespace {

class DataStreamReader final : public FieldReader
{
public:
  explicit DataStreamReader(QDataStream& in) : _in(in) {}

  [[noreturn]] void fail(const char* message) const override { throw MeshError(message); }

protected:
  bool readInteger(std::int64_t& value) override
  {
    // The field is unsigned here: a stored -1 arrives as 4294967295 and fails the upper limit of
    // count or index.
    quint32 v = 0;
    _in >> v;
    value = v;
    return _in.status() == QDataStream::Ok;
  }
  bool readReal(double& value) override
  {
    _in >> value;
    return _in.status() == QDataStream::Ok;
  }
  bool holds(std::uint64_t count, unsigned bytes) override
  {
    // A sequential device, such as a socket, cannot tell its full length, so the count passes and
    // a shortage shows when the items are read.
    const QIODevice* device = _in.device();
    if (!device || device->isSequential())
      return true;
    const qint64 left = device->bytesAvailable();
    return left >= 0 && count * bytes <= static_cast<std::uint64_t>(left);
  }

private:
  QDataStream& _in;
};

class StreamReader : public FieldReader
{
public:
  StreamReader(std::istream& in, const char* malformed) : _in(in), _malformed(malformed) {}

  [[noreturn]] void fail(const char*) const override { throw MeshError(_malformed); }

protected:
  std::istream& _in;

private:
  // Only the pointer is kept, so the text must outlive the reader, as a string literal does.
  const char* _malformed;
};

class BinaryReader final : public StreamReader
{
public:
  BinaryReader(std::istream& in, const char* malformed) : StreamReader(in, malformed)
  {
    // The end of a seekable stream tells how many bytes are left.
    const std::istream::pos_type here = _in.tellg();
    if (here == std::istream::pos_type(-1))
      return;
    // Seeks to the end and back to the read position. If the end cannot be found, _end stays -1
    // and holds accepts every count.
    _in.seekg(0, std::ios::end);
    const std::istream::pos_type end = _in.tellg();
    _in.seekg(here);
    if (end != std::istream::pos_type(-1) && _in)
      _end = static_cast<std::int64_t>(end);
    // A failed seek sets failbit, which would make every later read fail; the other state bits are
    // kept.
    _in.clear(_in.rdstate() & ~std::ios::failbit);
  }

protected:
  bool readInteger(std::int64_t& value) override
  {
    std::array<unsigned char, 4> b{};
    if (!readBytes(b.data(), b.size()))
      return false;
    // Joins the bytes lowest first, whatever the machine's own order: 2C 01 00 00 gives 0x12C =
    // 300. The signed cast below turns FF FF FF FF into -1, which index refuses as negative.
    const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                            std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    value = static_cast<std::int32_t>(u);
    return true;
  }
  bool readReal(double& value) override
  {
    std::array<unsigned char, 8> b{};
    if (!readBytes(b.data(), b.size()))
      return false;
    std::uint64_t u = 0;
    // Runs from the last byte to the first, since the last one stored is the most significant.
    for (int k = 7; k >= 0; --k)
      u = u << 8 | b[static_cast<std::size_t>(k)];
    value = std::bit_cast<double>(u);
    return true;
  }
  bool holds(std::uint64_t count, unsigned bytes) override
  {
    if (_end < 0)
      return true;
    const std::istream::pos_type here = _in.tellg();
    if (here == std::istream::pos_type(-1))
      return true;
    const std::int64_t left = _end - static_cast<std::int64_t>(here);
    return left >= 0 && count * bytes <= static_cast<std::uint64_t>(left);
  }

private:
  bool readBytes(unsigned char* bytes, std::size_t n)
  {
    _in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(n));
    return _in && static_cast<std::size_t>(_in.gcount()) == n;
  }

  std::int64_t _end = -1;
};

class TextReader final : public StreamReader
{
public:
  TextReader(std::istream& in, const char* malformed) : StreamReader(in, malformed), _locale(in) {}

protected:
  bool readInteger(std::int64_t& value) override
  {
    long long v = 0;
    // A number too large for long long sets failbit, so it counts as unreadable instead of
    // wrapping round.
    _in >> v;
    value = v;
    return static_cast<bool>(_in);
  }
  bool readReal(double& value) override
  {
    _in >> value;
    return static_cast<bool>(_in);
  }
  // Text gives no byte count; the readers grow their lists only as items are read.
  bool holds(std::uint64_t, unsigned) override { return true; }

private:
  ClassicLocaleScope _locale;
};

class DataStreamWriter final : public FieldWriter
{
public:
  explicit DataStreamWriter(QDataStream& out) : _out(out) {}
  void integer(std::int64_t value) override { _out << static_cast<quint32>(value); }
  void real(double value) override { _out << value; }
  void text(const char*) override {}

private:
  QDataStream& _out;
};

class BinaryWriter final : public FieldWriter
{
public:
  explicit BinaryWriter(std::ostream& out) : _out(out) {}
  void integer(std::int64_t value) override
  {
    const auto u = static_cast<std::uint32_t>(value);
    const char b[4] = {char(u & 0xff), char(u >> 8 & 0xff), char(u >> 16 & 0xff), char(u >> 24 & 0xff)};
    _out.write(b, 4);
  }
  void real(double value) override
  {
    std::uint64_t u = std::bit_cast<std::uint64_t>(value);
    char b[8];
    for (char& c : b) {
      c = static_cast<char>(u & 0xff);
      u >>= 8;
    }
    _out.write(b, 8);
  }
  void text(const char*) override {}

private:
  std::ostream& _out;
};

class TextWriter final : public FieldWriter
{
public:
  // precision and flags return the old settings for the destructor to put back. Setting the flags
  // drops any fixed, scientific or hex mode, so 1/3 is written as 0.3333333333.
  explicit TextWriter(std::ostream& out)
      : _out(out), _locale(out), _precision(out.precision(10)),
        _flags(out.flags(std::ios::dec | std::ios::skipws))
  {
  }
  ~TextWriter() override
  {
    // The locale follows after this body, when the member _locale is destroyed.
    _out.precision(_precision);
    _out.flags(_flags);
  }
  void integer(std::int64_t value) override { _out << static_cast<long long>(value); }
  void real(double value) override { _out << value; }
  void text(const char* separator) override { _out << separator; }

private:
  std::ostream& _out;
  ClassicLocaleScope _locale;
  std::streamsize _precision;
  std::ios::fmtflags _flags;
};

} // namespace

std::unique_ptr<FieldReader> dataStreamReader(QDataStream& in) { return std::make_unique<DataStreamReader>(in); }

std::unique_ptr<FieldReader> streamReader(std::istream& in, int format, const char* malformed)
{
  // This 2 and the one in streamWriter must stay equal to dTriangle3Mesh::BinaryFormat.
  if (format == 2)
    return std::make_unique<BinaryReader>(in, malformed);
  return std::make_unique<TextReader>(in, malformed);
}

std::unique_ptr<FieldWriter> dataStreamWriter(QDataStream& out) { return std::make_unique<DataStreamWriter>(out); }

std::unique_ptr<FieldWriter> streamWriter(std::ostream& out, int format)
{
  if (format == 2)
    return std::make_unique<BinaryWriter>(out);
  return std::make_unique<TextWriter>(out);
}

} // namespace FaceMeshPack::detail
