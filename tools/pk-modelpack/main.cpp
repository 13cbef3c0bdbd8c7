// pk-modelpack: packs model files into the resource tables of a model resource
// library (see ModelPack.h). Exit code 0 on success, 1 with a message on
// standard error otherwise.
#include "ModelPack.h"

#include <cstdio>

int main(int argc, char** argv)
{
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  QString error;
  const int code = posekit::modelpack::run(arguments, error);
  if (code != 0)
    std::fprintf(stderr, "pk-modelpack: %s\n", error.toLocal8Bit().constData());
  return code;
}
