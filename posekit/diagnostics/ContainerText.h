#pragma once
// Checked reading of lists from text streams: the element-by-element reader behind
// the text forms of meshes and of saved head models. Counts in those texts are
// outside input, so a list grows as its elements arrive and nothing is reserved from
// a count. Failures are Debug::Error<IO::AbstractSaveable> titled "LoadSaveError".
//
// Reentrant: a stream belongs to one thread during a call.

#include <cstdint>
#include <istream>
#include <vector>

namespace Container {

/// Throws Debug::Error<IO::AbstractSaveable> titled "LoadSaveError" with the message and
/// empty details, located at the line and (qualified) function.
[[noreturn]] void throwLoadSaveError(const char* message, int line, const char* function);

/// Reads count elements with read (stream, element) into out, appending as they
/// arrive: before each, a stream with nothing but white space left fails "End of file while reading
/// container elements"; after each, a failed read "Error reading value from file while reading
/// container elements".
template <class T, class Read>
void readElements(std::istream& in, std::int64_t count, std::vector<T>& out, Read read,
                  const char* function)
{
  for (std::int64_t i = 0; i < count; ++i) {
    // The white space after the last element is not an element.
    if ((in >> std::ws).eof())
      throwLoadSaveError("End of file while reading container elements", __LINE__, function);
    T element{};
    read(in, element);
    if (in.fail())
      throwLoadSaveError("Error reading value from file while reading container elements", __LINE__,
                         function);
    out.push_back(element);
  }
}

} // namespace Container
