// Writes the movies that the C clients track, 320 x 240 each:
//   pk_api_test_movie MOVIE                    30 frames at 25 Hz;
//   pk_api_test_movie MOVIE --long             100 frames at 5 Hz (20 s in real time);
//   pk_api_test_movie MOVIE --cut              30 frames at 25 Hz, the file cut after its
//                                              first half: its headers still count 30 frames.
#include "ClientMovies.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
  const bool longMovie = argc == 3 && std::strcmp(argv[2], "--long") == 0;
  const bool cut = argc == 3 && std::strcmp(argv[2], "--cut") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !longMovie && !cut)) {
    std::fprintf(stderr, "usage: %s <movie.avi> [--long | --cut]\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path path(argv[1]);
    std::filesystem::create_directories(path.parent_path());
    api_test::MovieShape shape;
    if (longMovie) {
      shape.frames = 100;
      shape.frameRate = 5;
    }
    api_test::writeMovie(path.string(), shape);
    if (cut)
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
