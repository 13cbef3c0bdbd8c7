#pragma once
// The links of Markdown documents and the checks that keep them alive: every relative link
// names a file or folder that exists, and every "#anchor" names a heading of its page.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pk::doclinks {

/// One link target as written in a document, with the line it starts on (from 1).
struct Link {
  int line = 0;
  std::string target;

  bool operator==(const Link&) const = default;
};

/// The targets of inline links and images ("[text](target "title")", "![alt](<target>)")
/// and of reference definitions ("[label]: target"), in document order. Fenced code blocks
/// and code spans hold no links.
std::vector<Link> linksOf(std::string_view markdown);

/// The anchor a heading's text gets on a rendered page: lower case, punctuation removed,
/// spaces as hyphens ("What it does *not* do" -> "what-it-does-not-do").
std::string headingAnchor(std::string_view heading);

/// The anchors of a document's ATX headings ("## Title"), outside code blocks; a repeated
/// heading gets "-1", "-2", ... as pages number them.
std::set<std::string> anchorsOf(std::string_view markdown);

/// Whether a target leaves the repository (has a scheme, "https:", "mailto:", ...).
bool isExternal(std::string_view target);

struct BrokenLink {
  std::filesystem::path file;
  int line = 0;
  std::string target;
  std::string reason;
};

/// The broken relative links of the given Markdown files: a target that names no existing
/// file or folder (relative to the document's folder, "%20" decoded), or an anchor that no
/// heading of the named Markdown page (or of the document itself, for "#anchor") makes.
std::vector<BrokenLink> brokenLinks(const std::vector<std::filesystem::path>& files);

/// The Markdown files (".md") among the paths: files as given, folders searched recursively,
/// in a stable order.
std::vector<std::filesystem::path> markdownFiles(const std::vector<std::filesystem::path>& paths);

/// The local Markdown pages reached from the start page by following relative links to
/// ".md" files (normalised, absolute paths), the start page included.
std::set<std::filesystem::path> pagesReachedFrom(const std::filesystem::path& start);

}  // namespace pk::doclinks
