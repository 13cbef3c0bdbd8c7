// pk-write-test-movie PATH WIDTH HEIGHT FRAMES [CONTAINER [CODEC]]: one of the test
// movies (TestMovieWriter.h) for scripts that run the tools on odd or large movies;
// AVI with mpeg4 by default. Exit code 0, or 1 with a one-line message, 2 for bad
// arguments.
#include "platform/movie/testing/TestMovieWriter.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage: %s PATH WIDTH HEIGHT FRAMES [CONTAINER [CODEC]]\n", argv[0]);
    return 2;
  }
  platform::movie::testing::TestMovieRecipe recipe;
  try {
    recipe.path = argv[1];
    recipe.width = std::stoi(argv[2]);
    recipe.height = std::stoi(argv[3]);
    recipe.frames = std::stoi(argv[4]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s: WIDTH, HEIGHT and FRAMES are numbers\n", argv[0]);
    return 2;
  }
  if (argc > 5)
    recipe.container = argv[5];
  if (argc > 6)
    recipe.codec = argv[6];
  try {
    platform::movie::testing::writeTestMovie(recipe);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
