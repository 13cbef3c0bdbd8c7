#pragma once
// Private to the foundation: whole-text wildcard matching for the profiling
// configuration.
//
// "*" matches any run of characters, "/" and "!" included (region names are
// paths joined by "!", and "foundation!*" must cover "foundation!thread/lock!
// Lock::lock!"); "?" matches one character; "[...]" matches one character of
// the list, which may hold ranges ("a-z") and starts with "!" or "^" to
// negate it; a "]" right after the opening "[" (or its negation) is a member.
// A "[" without its closing "]" is an ordinary character. Everything else,
// "\" included, stands for itself. Comparison is case-sensitive, per UTF-16
// code unit.
//
// Reentrant.

#include <string_view>

namespace ov::debug::profiling::detail {

/// True when pattern matches the whole of text.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view text);

} // namespace ov::debug::profiling::detail
