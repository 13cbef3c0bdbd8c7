// pk-eye-labels ANNOTATIONS: the eyelid-gap states of the annotated eyes per source, training
// and held-out apart, and whether the held-out eyes can measure an eye closure classifier
// against always "open". Exit 0 when they can, 3 when they cannot, 1 when the annotations
// cannot be read, 2 for a wrong command line.

#include "LidGapLabels.h"

#include <iomanip>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: pk-eye-labels ANNOTATIONS\n";
    return 2;
  }
  using namespace posekit;
  landmarkdata::AnnotationSet set;
  try {
    set = landmarkdata::readAnnotationFolder(argv[1]);
  } catch (const landmarkdata::AnnotationError& error) {
    std::cerr << "pk-eye-labels: " << error.what() << "\n";
    return 1;
  }
  const eyelabels::LidGapThresholds thresholds;
  const std::vector<eyelabels::SourceCounts> counts = eyelabels::countEyeStates(set, thresholds);
  std::cout << "eyes open at a lid gap >= " << thresholds.open << ", closed <= "
            << thresholds.closed << " of the eye's width\n"
            << "| source | training open | closed | between | held-out open | closed | between |\n";
  for (const eyelabels::SourceCounts& c : counts)
    std::cout << "| " << c.source << " | " << c.training.open << " | " << c.training.closed
              << " | " << c.training.between << " | " << c.heldOut.open << " | "
              << c.heldOut.closed << " | " << c.heldOut.between << " |\n";
  if (!eyelabels::heldOutCanMeasure(counts)) {
    std::cout << "no held-out eye is closed: always \"open\" is right on every held-out eye, "
                 "so no classifier can beat it there; no eye model is written\n";
    return 3;
  }
  std::cout << "held-out eyes can measure a classifier\n";
  return 0;
}
