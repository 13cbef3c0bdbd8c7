// pk-shaderpack OUTPUT.cpp (ID ENTRY FILE)...
//
// Packs each text FILE into a ZIP archive of one deflated entry named ENTRY
// ("MultiByte" keeps the text's bytes, "Unicode" stores it as UTF-16LE) and
// writes OUTPUT.cpp, which embeds the archives keyed by ID.

#include "ShaderPack.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: pk-shaderpack OUTPUT.cpp (ID MultiByte|Unicode FILE)...\n");
    return 2;
  }
  try {
    std::vector<shaderpack::Archive> archives;
    for (int a = 2; a < argc; a += 3) {
      const std::string entry = argv[a + 1];
      if (entry != "MultiByte" && entry != "Unicode") {
        std::fprintf(stderr, "pk-shaderpack: entry %s is neither MultiByte nor Unicode\n",
                     entry.c_str());
        return 2;
      }
      std::ifstream in(argv[a + 2], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "pk-shaderpack: cannot read %s\n", argv[a + 2]);
        return 1;
      }
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::vector<std::uint8_t> content =
          entry == "Unicode" ? shaderpack::utf16le(text)
                             : std::vector<std::uint8_t>(text.begin(), text.end());
      archives.push_back({std::stoi(argv[a]), shaderpack::zipOneEntry(entry, content)});
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << shaderpack::embeddingSource(archives);
    if (!out) {
      std::fprintf(stderr, "pk-shaderpack: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pk-shaderpack: %s\n", error.what());
    return 1;
  }
  return 0;
}
