/*
 * Finds the links in Markdown pages, reports relative ones whose file or heading does not exist,
 * and walks from page to page along them. Text passes through a blanking step that empties code
 * but keeps each newline, so offsets found afterwards still give the right line numbers. The
 * broken-link check compares a link's fragment with the anchors derived from the target page's
 * headings, and the walk uses the same link extraction to collect the pages reachable from a start
 * page. An unreadable page throws and ends either run.
 */
#include "DocumentLinks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pk::doclinks {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Also drops carriage returns, since files are read in binary mode and lines are split at '\n'
// alone.
std::string_view trimmed(std::string_view s)
{
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The views point into text, which must outlive them. A final newline yields one more, empty line:
// "a\n" gives "a" and "".
std::vector<std::string_view> linesOf(std::string_view text)
{
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// The opening or closing fence of a fenced code block ("```", "~~~", three or more).
bool fenceOf(std::string_view line, char& fenceChar, std::size_t& fenceLength)
{
  const std::string_view s = trimmed(line);
  if (s.size() < 3 || (s[0] != '`' && s[0] != '~'))
    return false;
  std::size_t n = 0;
  while (n < s.size() && s[n] == s[0])
    ++n;
  if (n < 3)
    return false;
  // The outputs are written only on success; on false the caller's values stay as they were.
  fenceChar = s[0];
  fenceLength = n;
  return true;
}

/// The document with the lines of fenced code blocks emptied; line numbers stay.
std::string withoutCodeBlocks(std::string_view markdown)
{
  std::string out;
  bool inBlock = false;
  char blockChar = 0;
  std::size_t blockLength = 0;
  for (std::string_view line : linesOf(markdown)) {
    char c = 0;
    std::size_t n = 0;
    const bool fence = fenceOf(line, c, n);
    // A block closes only on a fence of the same character, at least as long as the opening one
    // and with nothing after it. A block opened with four backticks thus passes over a line of
    // three. An unclosed block empties the rest of the document.
    if (!inBlock && fence) {
      inBlock = true;
      blockChar = c;
      blockLength = n;
    } else if (inBlock && fence && c == blockChar && n >= blockLength &&
               trimmed(line).find_first_not_of(c) == std::string_view::npos) {
      inBlock = false;
    } else if (!inBlock) {
      out += line;
    }
    // Added for the emptied lines too, which is what keeps the line numbers.
    out += '\n';
  }
  return out;
}

/// Code spans replaced by spaces (newlines kept). A span ends at the next run of as many
/// backticks within its paragraph; a run without one is plain text.
std::string withoutCodeSpans(std::string text)
{
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == '`')
      ++run;
    std::size_t j = i + run, close = std::string::npos;
    while (j < text.size()) {
      // Looks past the newline and any spaces: if another newline or the end of the text follows,
      // the span has no closer in this paragraph.
      if (text[j] == '\n') {
        std::size_t k = j + 1;
        while (k < text.size() && isSpace(text[k]))
          ++k;
        if (k >= text.size() || text[k] == '\n')
          break;  // a blank line ends the paragraph
      }
      if (text[j] == '`') {
        std::size_t n = 0;
        while (j + n < text.size() && text[j + n] == '`')
          ++n;
        if (n == run) {
          close = j;
          break;
        }
        // The run is skipped as a whole, so part of a longer run never counts as the closer. In
        // "``a`b``" the single backtick is passed over and the span ends at the last two.
        j += n;
        continue;
      }
      ++j;
    }
    if (close == std::string::npos) {
      i += run;
      continue;
    }
    // Overwriting instead of erasing keeps the text's length, so a link written inside a span
    // disappears without moving the others.
    for (std::size_t k = i; k < close + run; ++k)
      if (text[k] != '\n')
        text[k] = ' ';
    i = close + run;
  }
  return text;
}

// Counts from 1: the newlines before the offset, plus one.
int lineAt(std::string_view text, std::size_t offset)
{
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

/// The link destination that starts at text[i] (after "](" or "]:" and any spaces).
std::string destinationAt(std::string_view text, std::size_t i)
{
  // The angle-bracket form may hold spaces. Without a closing '>' the result is empty, which
  // linksOf takes as no link.
  if (i < text.size() && text[i] == '<') {
    const std::size_t end = text.find('>', i + 1);
    return end == std::string_view::npos ? std::string() : std::string(text.substr(i + 1, end - i - 1));
  }
  // Balanced parentheses belong to the destination: in "a_(b).md)" the first ')' brings depth from
  // 1 to 0 and the second, met at 0, ends it, giving "a_(b).md". Stopping at a space leaves out a
  // title.
  int depth = 0;
  std::size_t j = i;
  for (; j < text.size(); ++j) {
    const char c = text[j];
    if (isSpace(c) || c == '\n' || c == '\r')
      break;
    if (c == '(')
      ++depth;
    if (c == ')' && depth-- == 0)
      break;
  }
  return std::string(text.substr(i, j - i));
}

// Gives -1 for anything but a hexadecimal digit. The cast to unsigned char is needed because
// tolower is undefined for negative values.
int hexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Turns "a%20b" into "a b". A '%' without two hexadecimal digits after it is copied unchanged, and
// the result is not decoded again, so "%2520" becomes "%20".
std::string percentDecoded(std::string_view s)
{
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

/// Whether a code point past ASCII stays in an anchor: letters and digits of other scripts
/// do; the punctuation and symbol blocks that pages use in headings do not.
bool keptInAnchor(char32_t cp)
{
  // Has to come first, as 0xB5 lies below the 0xC0 bound of the next test.
  if (cp == 0xB5)
    return true;  // micro sign, a letter
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7)
    return false;  // Latin-1 punctuation and symbols, the signs of times and division
  if (cp >= 0x2000 && cp <= 0x2BFF)
    return false;  // general punctuation, arrows, mathematical and technical symbols
  if (cp >= 0x3000 && cp <= 0x303F)
    return false;  // CJK punctuation
  return true;
}

std::string readFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Link> linksOf(std::string_view markdown)
{
  // Blocks go first, so that the backticks of a fence are not taken for the start or end of a
  // span.
  const std::string text = withoutCodeSpans(withoutCodeBlocks(markdown));
  std::vector<Link> links;
  // Inline links and images: "](destination".
  std::vector<std::pair<std::size_t, Link>> found;
  for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    std::size_t i = at + 2;
    while (i < text.size() && isSpace(text[i]))
      ++i;
    std::string target = destinationAt(text, i);
    if (!target.empty())
      found.push_back({at, Link{lineAt(text, at), std::move(target)}});
  }
  // Reference definitions: "[label]: destination" at the start of a line.
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos)
      lineEnd = text.size();
    std::size_t i = lineStart;
    while (i < lineEnd && i - lineStart < 3 && text[i] == ' ')
      ++i;
    if (i < lineEnd && text[i] == '[') {
      // The label must be non-empty and hold no ']' of its own, so "[a] [b]: c" is not read as a
      // definition.
      const std::size_t close = text.find("]:", i);
      if (close != std::string::npos && close < lineEnd && close > i + 1 &&
          text.substr(i + 1, close - i - 1).find(']') == std::string::npos) {
        std::size_t j = close + 2;
        while (j < lineEnd && isSpace(text[j]))
          ++j;
        // The text is cut at the line's end so that a '<' without its '>' cannot pick up one from
        // a later line.
        std::string target = destinationAt(std::string_view(text).substr(0, lineEnd), j);
        if (!target.empty())
          found.push_back({i, Link{lineAt(text, i), std::move(target)}});
      }
    }
    lineStart = lineEnd + 1;
  }
  // The two searches each run over the whole text, so their finds are merged here into document
  // order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [offset, link] : found)
    links.push_back(std::move(link));
  return links;
}

// ASCII letters are lowered, spaces become hyphens and other ASCII punctuation is dropped without
// joining the hyphens around it: "C++ & Qt" gives "c--qt".
std::string headingAnchor(std::string_view heading)
{
  std::string anchor;
  for (std::size_t i = 0; i < heading.size();) {
    const auto byte = static_cast<unsigned char>(heading[i]);
    if (byte < 0x80) {
      if (std::isalnum(byte) || byte == '-' || byte == '_')
        anchor += static_cast<char>(std::tolower(byte));
      else if (byte == ' ')
        anchor += '-';
      ++i;
      continue;
    }
    // A UTF-8 sequence: kept whole or dropped whole.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the heading is shortened, which keeps the reads below in
    // bounds.
    length = std::min(length, heading.size() - i);
    // The mask keeps the payload bits of the lead byte. For the bytes C3 A9 the length is 2, C3 &
    // 1F is 3, and (3 << 6) | 29 gives E9, a letter that is kept.
    char32_t cp = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(heading[i + k]) & 0x3F);
    if (keptInAnchor(cp))
      anchor += heading.substr(i, length);
    i += length;
  }
  return anchor;
}

std::set<std::string> anchorsOf(std::string_view markdown)
{
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  // Code spans stay in, because their words are part of a heading's anchor; headingAnchor drops
  // the backticks.
  const std::string text = withoutCodeBlocks(markdown);
  for (std::string_view line : linesOf(text)) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ')
      ++i;
    std::size_t level = 0;
    while (i + level < line.size() && line[i + level] == '#')
      ++level;
    if (level == 0 || level > 6)
      continue;
    std::string_view rest = line.substr(i + level);
    if (!rest.empty() && !isSpace(rest[0]))
      continue;
    rest = trimmed(rest);
    // A closing sequence of '#' after a space is not part of the heading.
    const std::size_t hashes = rest.find_last_not_of('#');
    // "Title ##" becomes "Title", while "C#" keeps its '#', as no space stands before it.
    if (hashes != std::string_view::npos && hashes + 1 < rest.size() && isSpace(rest[hashes]))
      rest = trimmed(rest.substr(0, hashes));
    const std::string anchor = headingAnchor(rest);
    // Repeated headings are numbered from the second on: three headings "Setup" give "setup",
    // "setup-1" and "setup-2".
    const int n = seen[anchor]++;
    anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
  }
  return anchors;
}

// True when a URI scheme stands before the first colon, as in "mailto:". In "docs/a:b.md" the '/'
// cannot be part of a scheme, so the target counts as relative.
bool isExternal(std::string_view target)
{
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  const std::string_view scheme = target.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
    return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
  });
}

std::vector<BrokenLink> brokenLinks(const std::vector<fs::path>& files)
{
  std::vector<BrokenLink> broken;
  // Each page's anchors are worked out once, however many links lead to it. References into a
  // std::map stay valid as it grows, so the lambda can return one.
  std::map<fs::path, std::set<std::string>> anchorCache;
  const auto anchorsOfFile = [&](const fs::path& page) -> const std::set<std::string>& {
    auto it = anchorCache.find(page);
    if (it == anchorCache.end())
      it = anchorCache.emplace(page, anchorsOf(readFile(page))).first;
    return it->second;
  };
  for (const fs::path& file : files) {
    const fs::path document = fs::weakly_canonical(file);
    for (const Link& link : linksOf(readFile(document))) {
      if (isExternal(link.target))
        continue;
      std::string_view target = link.target;
      std::string anchor;
      // The fragment is cut before the query, since it comes last: "a.md?x=1#top" gives the anchor
      // "top" and the file "a.md".
      if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
        anchor = percentDecoded(target.substr(hash + 1));
        target = target.substr(0, hash);
      }
      if (const std::size_t query = target.find('?'); query != std::string_view::npos)
        target = target.substr(0, query);
      // A target of only "#part" leaves the page at the document itself, so its own headings are
      // searched.
      fs::path page = document;
      if (!target.empty()) {
        // Decoding waits until the target has been split, so a "%23" in a file name does not act
        // as the start of a fragment.
        page = (document.parent_path() / percentDecoded(target)).lexically_normal();
        std::error_code error;
        if (!fs::exists(page, error)) {
          broken.push_back({file, link.line, link.target, "no such file or folder"});
          continue;
        }
      }
      // Fragments are checked only for existing Markdown files; one on a source file or a folder
      // passes. The order of the tests keeps other files from being read for headings.
      if (!anchor.empty() && page.extension() == ".md" && fs::is_regular_file(page) &&
          !anchorsOfFile(page).count(anchor))
        broken.push_back({file, link.line, link.target, "no heading makes the anchor #" + anchor});
    }
  }
  return broken;
}

// Folders are searched recursively for ".md" files, while a path that is not a folder is taken as
// given, whatever its extension or existence.
std::vector<fs::path> markdownFiles(const std::vector<fs::path>& paths)
{
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    if (fs::is_directory(path)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
          found.push_back(entry.path());
      // Directory iteration has no specified order, so each folder's files are sorted to give the
      // same list on each run.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(path);
    }
  }
  return files;
}

// Walks with an explicit stack, and the result includes the start page. Paths are made canonical
// before they are stored, so a page reached by different spellings counts once.
std::set<fs::path> pagesReachedFrom(const fs::path& start)
{
  std::set<fs::path> reached;
  std::vector<fs::path> toVisit{fs::weakly_canonical(start)};
  while (!toVisit.empty()) {
    const fs::path page = toVisit.back();
    toVisit.pop_back();
    // A page may be pushed several times before its first visit; skipping known ones here also
    // ends cycles of links.
    if (!reached.insert(page).second)
      continue;
    for (const Link& link : linksOf(readFile(page))) {
      if (isExternal(link.target))
        continue;
      std::string target = link.target.substr(0, link.target.find('#'));
      if (target.empty())
        continue;
      const fs::path next = (page.parent_path() / percentDecoded(target)).lexically_normal();
      // Targets that are missing or not Markdown are passed over silently; reporting them is left
      // to brokenLinks.
      if (next.extension() == ".md" && fs::is_regular_file(next))
        toVisit.push_back(fs::weakly_canonical(next));
    }
  }
  return reached;
}

}  // namespace pk::doclinks
