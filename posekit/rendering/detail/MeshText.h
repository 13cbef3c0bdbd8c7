#pragma once
// Folder-private: the checked reading of the mesh text forms. Counts are outside input:
// a negative one fails, and one that the rest of the text cannot hold fails before
// anything is sized by it; lists grow as their elements arrive.

#include "posekit/diagnostics/ContainerText.h"

#include <cstdint>
#include <ios>
#include <istream>
#include <locale>
#include <vector>

namespace RenderPack {
class TriMesh;
}

namespace RenderPack::detail {

using Container::throwLoadSaveError;

/// While it lives, the stream reads and writes in the classic "C" locale, decimal,
/// skipping white space, general notation with 15 significant digits.
class ClassicTextFormat
{
public:
  explicit ClassicTextFormat(std::ios_base& stream);
  ClassicTextFormat(const ClassicTextFormat&) = delete;
  ClassicTextFormat& operator=(const ClassicTextFormat&) = delete;
  ~ClassicTextFormat();

private:
  std::ios_base& _stream;
  std::locale _locale;
  std::ios_base::fmtflags _flags;
  std::streamsize _precision;
};

/// Fails "Couldn't parse input file" when the stream is in a failed state.
void requireParsed(std::istream& in, const char* function);

/// Reads a signed 32-bit count of elements of `numbers` values each. Fails "Couldn't
/// parse input file" for a value that does not parse and for a negative count, and "End
/// of file while reading container elements" for a count the rest of the text cannot
/// hold (each value takes a character and a separator).
std::int32_t readCount(std::istream& in, int numbers, const char* function);

/// Fails "End of file while reading container elements" when the rest of the text
/// cannot hold that many values (each takes a character and a separator).
void requireRoom(std::istream& in, std::int64_t values, const char* function);

/// Container::readElements of count elements (ContainerText.h).
template <class T, class Read>
void readList(std::istream& in, std::int32_t count, std::vector<T>& out, Read read,
              const char* function)
{
  Container::readElements(in, count, out, read, function);
}

/// Reads a mesh text, its first line included, into a new mesh: sets its triangles,
/// vertices (and, in the current form, texture coordinates) and computes its normals.
/// Returns true for the current form.
bool readMeshText(std::istream& in, TriMesh& mesh);

} // namespace RenderPack::detail
