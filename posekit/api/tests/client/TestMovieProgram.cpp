// Writes the movie that the C client of the windows families tracks: 30 frames of
// 320 x 240 at 25 Hz, to the path given.
#include "ClientMovies.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <movie.avi>\n", argv[0]);
    return 2;
  }
  try {
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
    api_test::writeMovie(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
