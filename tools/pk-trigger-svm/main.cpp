// pk-trigger-svm OUTPUT [SEED]: trains the head pose trigger's SVM on synthetic windows
// (steady against jittery head poses) and writes it in the classifier's stream form. The
// same seed writes the same file.

#include "TriggerSvmTraining.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headtracker/TriggerResources.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ov::initializeFoundation();
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pk-trigger-svm OUTPUT [SEED]\n";
    return 2;
  }
  triggersvm::TrainingSetup setup;
  if (argc == 3)
    setup.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  return triggersvm::trainAndWrite(setup, HeadTrackerPack::headPoseTriggerConfigurationPath(), argv[1]) ? 0 : 1;
}
