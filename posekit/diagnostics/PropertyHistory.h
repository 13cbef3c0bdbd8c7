#pragma once
// The undo history of a property: the values it held before its recorded
// changes, newest first, at most `depth` of them.
//
// Not synchronised: the property guards it with its own lock.

#include "posekit/diagnostics/ProgramError.h"

#include <cstdint>
#include <deque>

namespace PropertyPack {

/// Tag of the errors of properties and of their registry.
struct PropertyError;

template <class T> struct PropertyHistory
{
  bool enabled = false;
  /// Set while an undo applies a value, so that the undo records nothing.
  bool inhibited = false;
  std::uint32_t depth = 20;
  /// Newest at the front.
  std::deque<T> values;

  /// Puts the entry in front and drops the oldest beyond `depth`.
  void push(const T& value)
  {
    values.push_front(value);
    trim();
  }

  /// Takes the newest entry.
  /// - requires: enabled, not inhibited, not empty; else
  ///   Debug::Error<PropertyPack::PropertyError> "Unable to pop history value".
  T pop()
  {
    if (!enabled || inhibited || values.empty())
      throw Debug::Error<PropertyError>("PropertyError", "Unable to pop history value",
                                        DEBUG_CODE_LOCATION);
    T value = values.front();
    values.pop_front();
    return value;
  }

  /// Drops the oldest entries until at most `depth` remain.
  void trim()
  {
    while (values.size() > depth)
      values.pop_back();
  }
};

} // namespace PropertyPack
