// The link checker of the documentation, on small documents made for each rule, and the
// repository's own README.md and docs/.
#include "DocumentLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using pk::doclinks::Link;

namespace document_links_test {

// One row of the table below. `what` is printed when the row fails, and `links` is the whole
// expected result, so an extra, missing or reordered link fails, and so does a wrong line number.
struct LinksCase {
  const char* what;
  const char* markdown;
  std::vector<Link> links;
};

TEST(DocumentLinks, findsTheTargetsOfInlineLinksImagesAndDefinitionsOutsideCode)
{
  const LinksCase cases[] = {
      {"inline links, one with an anchor", "see [a](b.md) and [c](d/e.md#x)", {{1, "b.md"}, {1, "d/e.md#x"}}},
      {"an image with a title", "![logo](data/logo.png \"The logo\")", {{1, "data/logo.png"}}},
      {"a target in angle brackets, with a space", "[x](<my file.md>)", {{1, "my file.md"}}},
      {"balanced parentheses in a target", "[x](a_(b).md) after", {{1, "a_(b).md"}}},
      {"a reference definition", "text\n[ref]: ../README.md\n", {{2, "../README.md"}}},
      {"a code span hides its brackets", "`[a](b)` then [c](d)", {{1, "d"}}},
      {"a code span across lines", "`x\n[a](b)` [c](d)", {{2, "d"}}},
      {"a blank line ends an unclosed code span", "`x\n\n[a](b)", {{3, "b"}}},
      {"a fenced block hides its lines", "```c\n[a](b)\n```\n[c](d)", {{4, "d"}}},
      {"a tilde fence, closed by a longer one", "~~~\n[a](b)\n~~~~\n[c](d)", {{4, "d"}}},
      {"a lone backtick is text", "a ` b [c](d)", {{1, "d"}}},
      {"line numbers count every line", "one\n\ntwo [a](b)", {{3, "b"}}},
      {"a link in a table cell", "| x | [t](docs/t.md#y) |", {{1, "docs/t.md#y"}}},
  };
  for (const LinksCase& c : cases)
    EXPECT_EQ(pk::doclinks::linksOf(c.markdown), c.links) << c.what;
}

TEST(DocumentLinks, anchorsAreTheHeadingsAsPagesNameThem)
{
  // Dropped characters leave their neighbouring spaces behind, and each space gives its own
  // hyphen: "2 × 2" loses the sign and becomes "2--2". Hyphens, underscores and accented letters
  // of the heading stay.
  const std::pair<const char*, const char*> cases[] = {
      {"What it does not do", "what-it-does-not-do"},
      {"The C interface (`libposekit40.so`)", "the-c-interface-libposekit40so"},
      {"3D camera control", "3d-camera-control"},
      {"Level-1 landmark models", "level-1-landmark-models"},
      {"Figures: a 53° view, 2 × 2", "figures-a-53-view-2--2"},
      {"Café – snake_case", "café--snake_case"},
  };
  for (const auto& [heading, anchor] : cases)
    EXPECT_EQ(pk::doclinks::headingAnchor(heading), anchor) << heading;

  // "# A" gives "a" and "## A" gives "a-1", since repeats count across heading levels. "# B" is
  // fenced, "#NotAHeading" has no space after the mark, and "# D" is indented by four spaces,
  // which makes it code. The closing marks of "### C ###" are not part of its text.
  const char* page = "# A\n## A\n```\n# B\n```\n#NotAHeading\n### C ###\n    # D\n";
  EXPECT_EQ(pk::doclinks::anchorsOf(page), (std::set<std::string>{"a", "a-1", "c"}));
}

TEST(DocumentLinks, externalTargetsHaveAScheme)
{
  for (const char* target : {"https://example.org/a.md", "mailto:a@b.org", "ftp://x"})
    EXPECT_TRUE(pk::doclinks::isExternal(target)) << target;
  // A colon alone makes no scheme: in "a.md#x:y" it comes after the "#", in ":x" nothing stands
  // before it, and "3d:x" starts with a digit.
  for (const char* target : {"docs/a.md", "../README.md", "#anchor", "a.md#x:y", ":x", "3d:x"})
    EXPECT_FALSE(pk::doclinks::isExternal(target)) << target;
}

/// A small documentation tree in a temporary folder, removed afterwards.
class DocumentTree : public testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp writes the generated name over the six X characters, so it needs a string it may
    // change, and `pattern` names the new folder afterwards.
    std::string pattern = (fs::temp_directory_path() / "pk-doc-links-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set after the assertion, which leaves SetUp on failure, so root_ never names a folder that
    // was not made.
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a file below root_, making its parent folders first, and returns its path as joined,
  // not in canonical form.
  fs::path write(const std::string& name, const std::string& text)
  {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete when the checker opens it.
    std::ofstream(path) << text;
    return path;
  }

  fs::path root_;
};

TEST_F(DocumentTree, reportsMissingFilesAndAnchorsAndNothingElse)
{
  const fs::path readme = write("README.md",
                                "# Top heading\n"
                                "[ok](docs/page.md) [folder](data/) [missing](docs/missing.md)\n"
                                "[anchor](docs/other.md#known-heading) [bad anchor](docs/other.md#unknown)\n"
                                "[self](#top-heading) [bad self](#nowhere)\n"
                                "[web](https://example.org/x.md) [mail](mailto:a@b.org)\n"
                                "[space](docs/with%20space.md) [picture](data/x.png#part)\n"
                                "`[code](docs/missing.md)`\n");
  write("docs/page.md", "# Page\n[up](../README.md#top-heading)\n");
  write("docs/other.md", "# Other\n## Known heading\n");
  write("docs/with space.md", "# Spaced\n");
  // An empty file is enough, since only its existence counts; writing it also makes the data
  // folder that the "data/" link names.
  write("data/x.png", "");

  // The README is given as a file and docs as a folder, so both kinds of argument are covered.
  const auto broken = pk::doclinks::brokenLinks(pk::doclinks::markdownFiles({readme, root_ / "docs"}));
  // Fatal on a mismatch, because the lines below index the first three entries.
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[0].target, "docs/missing.md");
  EXPECT_EQ(broken[0].line, 2);
  EXPECT_EQ(broken[0].reason, "no such file or folder");
  EXPECT_EQ(broken[1].target, "docs/other.md#unknown");
  EXPECT_EQ(broken[1].line, 3);
  EXPECT_EQ(broken[2].target, "#nowhere");
  EXPECT_EQ(broken[2].line, 4);
  for (const auto& link : broken)
    EXPECT_EQ(link.file, readme) << link.target;
}

TEST_F(DocumentTree, pagesAreReachedByFollowingLinks)
{
  const fs::path readme = write("README.md", "[page](docs/page.md#x) [web](https://example.org/y.md)\n");
  // The link back to the README closes a cycle, so the walk ends only if it visits each page once.
  write("docs/page.md", "[other](other.md) [back](../README.md)\n");
  write("docs/other.md", "no links\n");
  // The orphan links into the reached pages, but no page links to it; it must stay out, as links
  // are followed in their own direction only.
  write("docs/orphan.md", "[page](page.md)\n");

  const auto reached = pk::doclinks::pagesReachedFrom(readme);
  // The expected paths are canonical because the set compares them as text, and the temporary
  // folder may itself lie behind a symbolic link.
  EXPECT_EQ(reached, (std::set<fs::path>{fs::canonical(readme), fs::canonical(root_ / "docs/page.md"),
                                        fs::canonical(root_ / "docs/other.md")}));
}

TEST(RepositoryDocumentation, everyRelativeLinkOfTheReadmeAndDocsPointsAtWhatExists)
{
  const fs::path root = PK_SOURCE_ROOT;
  const auto files = pk::doclinks::markdownFiles({root / "README.md", root / "docs"});
  // Without a page besides the README, the loop below would pass having checked next to nothing.
  ASSERT_GT(files.size(), 1u) << "no pages under " << (root / "docs");
  // ADD_FAILURE does not stop the test, so one run lists every broken link.
  for (const auto& link : pk::doclinks::brokenLinks(files))
    ADD_FAILURE() << fs::relative(link.file, root).string() << ":" << link.line << ": " << link.target << ": "
                  << link.reason;
}

TEST(RepositoryDocumentation, everyPageOfDocsIsReachedFromTheFrontPageAndTheFrontPageStaysShort)
{
  const fs::path root = PK_SOURCE_ROOT;
  const auto reached = pk::doclinks::pagesReachedFrom(root / "README.md");
  // Pages are made canonical before the lookup, to have the form in which the reached pages are
  // stored.
  for (const fs::path& page : pk::doclinks::markdownFiles({root / "docs"}))
    EXPECT_TRUE(reached.count(fs::canonical(page)))
        << fs::relative(page, root).string() << " is linked from no page that the README leads to";

  // The front page says what posekit is and where to read on; long text belongs in docs/.
  std::ifstream readme(root / "README.md");
  int lines = 0;
  // A last line without a newline counts too. 220 lines pass and 221 fail.
  for (std::string line; std::getline(readme, line);)
    ++lines;
  EXPECT_LE(lines, 220) << "README.md has " << lines << " lines: move the long text into a page of docs/";
}

}  // namespace document_links_test
