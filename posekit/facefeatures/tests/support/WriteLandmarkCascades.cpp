// Writes the synthetic landmark cascades into a folder for the test bundles of the level-1
// library: pk-landmark-cascades <folder> [--cut-nose-tip].

#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"

#include <QtCore/QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--cut-nose-tip") != 0)) {
    std::fprintf(stderr, "usage: pk-landmark-cascades <folder> [--cut-nose-tip]\n");
    return 2;
  }
  const bool cut = argc == 3;
  if (!ov_ks_fsv2::facialfeaturedetector::test::writeLandmarkCascades(QString::fromLocal8Bit(argv[1]),
                                                                      cut)) {
    std::fprintf(stderr, "pk-landmark-cascades: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
