#include "posekit/foundation/detail/WildcardMatch.h"

#include <cstddef>

namespace ov::debug::profiling::detail {
namespace {

// The end of the bracketed list that opens at pattern[open], or npos when the
// list is not closed (the "[" then stands for itself).
std::size_t closingBracket(std::u16string_view pattern, std::size_t open)
{
  std::size_t i = open + 1;
  if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^'))
    ++i;
  if (i < pattern.size() && pattern[i] == u']')
    ++i;
  while (i < pattern.size() && pattern[i] != u']')
    ++i;
  return i < pattern.size() ? i : std::u16string_view::npos;
}

// Whether c belongs to the list between "[" at open and "]" at close.
bool inList(std::u16string_view pattern, std::size_t open, std::size_t close, char16_t c)
{
  std::size_t i = open + 1;
  bool negated = false;
  if (pattern[i] == u'!' || pattern[i] == u'^') {
    negated = true;
    ++i;
  }
  bool found = false;
  while (i < close) {
    const char16_t low = pattern[i];
    if (i + 2 < close && pattern[i + 1] == u'-') {
      found = found || (low <= c && c <= pattern[i + 2]);
      i += 3;
    } else {
      found = found || low == c;
      ++i;
    }
  }
  return found != negated;
}

} // namespace

bool wildcardMatch(std::u16string_view pattern, std::u16string_view text)
{
  constexpr std::size_t none = std::u16string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  // Where to resume after the last "*": its pattern position and the text
  // position it has swallowed up to. Every other element takes exactly one
  // character, so retrying from the last star is enough.
  std::size_t starP = none;
  std::size_t starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char16_t pc = pattern[p];
      if (pc == u'*') {
        starP = p++;
        starT = t;
        continue;
      }
      std::size_t next = p + 1;
      bool matches = false;
      if (pc == u'?') {
        matches = true;
      } else if (pc == u'[') {
        const std::size_t close = closingBracket(pattern, p);
        if (close == none) {
          matches = text[t] == u'[';
        } else {
          matches = inList(pattern, p, close, text[t]);
          next = close + 1;
        }
      } else {
        matches = pc == text[t];
      }
      if (matches) {
        p = next;
        ++t;
        continue;
      }
    }
    if (starP == none)
      return false;
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

} // namespace ov::debug::profiling::detail
