// pk-cascade-convert XML OUT: converts a stump cascade of the OpenCV XML format
// into the level-0 face detector model (CascadeConversion.h). Prints each stage
// whose threshold moved; exit code 0 on success, 1 with a message on standard
// error and no output file otherwise.
#include "CascadeConversion.h"

#include <cstdio>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: pk-cascade-convert XML OUT\n");
    return 1;
  }
  std::string error;
  std::vector<std::string> report;
  const int code = posekit::cascadeconvert::run(argv[1], argv[2], error, report);
  for (const std::string& line : report)
    std::printf("%s\n", line.c_str());
  if (code != 0)
    std::fprintf(stderr, "pk-cascade-convert: %s\n", error.c_str());
  return code;
}
