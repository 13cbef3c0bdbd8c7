// pk-doc-links FILE|FOLDER...: lists the broken relative links of the Markdown files given
// (folders are searched for ".md" files), one "file:line: target: reason" line each, and
// exits with 1 when there is one.
#include "DocumentLinks.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: pk-doc-links FILE|FOLDER...\n");
    return 2;
  }
  try {
    const std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
    const auto broken = pk::doclinks::brokenLinks(pk::doclinks::markdownFiles(paths));
    for (const auto& link : broken)
      std::printf("%s:%d: %s: %s\n", link.file.string().c_str(), link.line, link.target.c_str(),
                  link.reason.c_str());
    return broken.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pk-doc-links: %s\n", error.what());
    return 2;
  }
}
