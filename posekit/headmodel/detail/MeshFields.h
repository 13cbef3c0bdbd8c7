#pragma once
// Folder-private: the fields of the head mesh file in its three forms (data stream, raw
// binary, text), read with the checks every section makes and written with the text
// form's layout.
//
// A reader checks each count against its limits and against the bytes left where the
// form can tell them, so nothing is reserved for input that is not there; it stops at the
// first unreadable field. A failed check raises MeshError: in the data-stream form with
// the field's own message, in the stream forms with the section's "malformed file" message.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <iosfwd>
#include <locale>
#include <memory>
#include <vector>

class QDataStream;

namespace FaceMeshPack::detail {

/// Throws std::out_of_range "invalid vector<T> subscript".
[[noreturn]] void throwInvalidSubscript();

template <class T> T& at(std::vector<T>& list, std::size_t i)
{
  if (i >= list.size()) [[unlikely]]
    throwInvalidSubscript();
  return list[i];
}
template <class T> const T& at(const std::vector<T>& list, std::size_t i)
{
  if (i >= list.size()) [[unlikely]]
    throwInvalidSubscript();
  return list[i];
}

/// The limit of every count of a mesh file.
inline constexpr std::int64_t kMaxCount = 100000;

class FieldReader
{
public:
  virtual ~FieldReader() = default;

  /// A count in [low, high] of items of `bytes` bytes each in the data forms.
  std::int64_t count(std::int64_t low, std::int64_t high, unsigned bytes, const char* message);
  /// An index in [0, below).
  std::int64_t index(std::int64_t below, const char* message);
  /// A finite real.
  double real(const char* message);
  ov::vector::dVector3 point(const char* message);

  /// Raises the error of a failed check.
  [[noreturn]] virtual void fail(const char* message) const = 0;

protected:
  /// False when the field cannot be read.
  virtual bool readInteger(std::int64_t& value) = 0;
  virtual bool readReal(double& value) = 0;
  /// False when fewer than count * bytes bytes are left; true where the form cannot tell.
  virtual bool holds(std::uint64_t count, unsigned bytes) = 0;
};

/// Integers are quint32.
std::unique_ptr<FieldReader> dataStreamReader(QDataStream& in);
/// Format 2 is the raw binary form (int32 and double, little-endian), any other the text
/// form; `malformed` is the section's message.
std::unique_ptr<FieldReader> streamReader(std::istream& in, int format, const char* malformed);

class FieldWriter
{
public:
  virtual ~FieldWriter() = default;
  virtual void integer(std::int64_t value) = 0;
  virtual void real(double value) = 0;
  /// Separators of the text form; nothing in the other forms.
  virtual void text(const char* separator) = 0;

  void point(const ov::vector::dVector3& p, const char* after);
};

std::unique_ptr<FieldWriter> dataStreamWriter(QDataStream& out);
/// The text writer writes in the classic locale, general format, precision 10, and puts
/// the stream's locale, precision and format back when it is destroyed.
std::unique_ptr<FieldWriter> streamWriter(std::ostream& out, int format);

/// Puts a stream's locale back when it is destroyed; the stream reads and writes in the
/// classic locale meanwhile.
class ClassicLocaleScope
{
public:
  explicit ClassicLocaleScope(std::ios_base& stream);
  ~ClassicLocaleScope();
  ClassicLocaleScope(const ClassicLocaleScope&) = delete;
  ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
  std::ios_base& _stream;
  std::locale _previous;
};

} // namespace FaceMeshPack::detail
