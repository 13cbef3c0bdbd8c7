#pragma once
// Folder-private: lookups by vertex id, which outside data (files, callers) supplies.

#include <cstddef>
#include <vector>

namespace RenderPack::detail {

/// Throws std::out_of_range "invalid vector<T> subscript".
[[noreturn]] void throwInvalidSubscript();

template <class T> const T& at(const std::vector<T>& sequence, std::size_t index)
{
  if (index >= sequence.size()) [[unlikely]]
    throwInvalidSubscript();
  return sequence[index];
}

} // namespace RenderPack::detail
