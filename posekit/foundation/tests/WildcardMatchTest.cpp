/*
 * Runs wildcardMatch over a table of patterns and texts, covering stars, question marks, character
 * lists and malformed lists.
 */
#include "posekit/foundation/detail/WildcardMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace wildcard_match_test {

using ov::debug::profiling::detail::wildcardMatch;

// One row of the table; the last member describes the rule and is printed on failure.
struct Case
{
  const char16_t* pattern;
  const char16_t* text;
  bool matches;
  const char* what;
};

// A star may have to try several positions: for *ab on aaab, "ab" fails at index 0 and 1 and fits
// at index 2. In *a*b on aaaabbbac the text ends in c, so no choice for the stars helps. A ]
// directly after [ or [! is a member and does not close the list. Backslash doesn't escape
// anything, so a literal star is written [*].
const Case cases[] = {
    {u"foundation!*", u"foundation!thread/lock!Lock::lock!", true, "star crosses / and !"},
    {u"foundation!thread/lock!*", u"foundation!thread/lock!Lock::lock!", true, "source file prefix"},
    {u"foundation!thread/lock!*", u"foundation!thread/readwritemutex!ReadLock::ReadLock!", false,
     "other source file"},
    {u"*!Lock::lock!", u"foundation!thread/lock!Lock::lock!", true, "leading star"},
    {u"*lock*", u"foundation!thread/lock!Lock::lock!", true, "star on both sides"},
    {u"foundation", u"foundation!thread/lock!Lock::lock!", false, "must match the whole name"},
    {u"Foundation!*", u"foundation!thread/lock!Lock::lock!", false, "case-sensitive"},
    {u"*", u"", true, "star matches nothing"},
    {u"**", u"a/b", true, "stars in a row"},
    {u"", u"", true, "empty matches empty"},
    {u"", u"a", false, "empty matches nothing else"},
    {u"a*", u"b", false, "literal first"},
    {u"a/?/c", u"a/b/c", true, "question mark is one character"},
    {u"a?c", u"a/c", true, "question mark matches /"},
    {u"a?c", u"ac", false, "question mark is not optional"},
    {u"a*b*c", u"aXbYbZc", true, "backtracking over repeated b"},
    {u"*a*b", u"aaaabbbac", false, "last star cannot save a missing tail"},
    {u"*ab", u"aaab", true, "retry after a partial match"},
    {u"[abc]x", u"bx", true, "list"},
    {u"[abc]x", u"dx", false, "not in list"},
    {u"[a-c]", u"b", true, "range"},
    {u"[a-c]", u"d", false, "outside range"},
    {u"[!a]", u"b", true, "negated with !"},
    {u"[!a]", u"a", false, "negated with ! refuses"},
    {u"[^a]", u"a", false, "negated with ^ refuses"},
    {u"[]]", u"]", true, "] first is a member"},
    {u"[!]]", u"a", true, "negated ] list"},
    {u"[a-]", u"-", true, "trailing - is a member"},
    {u"[*]", u"*", true, "star inside a list is literal"},
    {u"[*]", u"ab", false, "star inside a list takes one character"},
    {u"a[", u"a[", true, "unclosed [ is literal"},
    {u"[ab", u"[ab", true, "unclosed list is literal text"},
    {u"a\\b", u"a\\b", true, "backslash is literal"},
    {u"*[0-9]!", u"x!label7!", true, "list after star"},
    {u"\u00e9*", u"\u00e9t\u00e9", true, "Latin-1 letters"},
};

TEST(WildcardMatch, Table)
{
  // A failed row does not stop the loop, so one run reports every mismatch.
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.matches)
        << c.what << ": pattern \"" << std::string(std::u16string_view(c.pattern).begin(),
                                                   std::u16string_view(c.pattern).end())
        << "\"";
}

} // namespace wildcard_match_test
