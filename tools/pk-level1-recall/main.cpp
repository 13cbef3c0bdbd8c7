// pk-level1-recall [--frame-step N] [--augmented N] [--people FOLDER] ANNOTATIONS SAMPLES MODELS:
// (--people: also the held-out people of a folder of photo labels, Level1Recall.h) measures the
// level-1 landmark cascades of MODELS (the five files by their names) on the held-out faces
// of the landmark annotations in ANNOTATIONS, cut from the fetched samples in SAMPLES, and
// prints the figures per landmark (Level1Recall.h). Exit code 0, 2 when a landmark of the
// held-out movie frames stays under the recall floor, 1 with a message on failure.
#include "Level1Recall.h"

#include "posekit/foundation/FoundationStartup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

int usage()
{
  std::fprintf(stderr, "usage: pk-level1-recall [--frame-step N] [--augmented N] [--people FOLDER] "
                       "ANNOTATIONS SAMPLES MODELS\n");
  return 1;
}

bool parseCount(const char* text, int& value)
{
  const std::string s(text);
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoi(s);
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  using namespace posekit::level1recall;
  RecallSettings settings;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const bool option = std::strcmp(argv[i], "--frame-step") == 0 ||
                        std::strcmp(argv[i], "--augmented") == 0;
    if (std::strcmp(argv[i], "--people") == 0) {
      if (i + 1 >= argc)
        return usage();
      settings.heldOutPeople = argv[++i];
    } else if (option) {
      int value = 0;
      if (i + 1 >= argc || !parseCount(argv[i + 1], value))
        return usage();
      (std::strcmp(argv[i], "--frame-step") == 0 ? settings.frameStep : settings.augmentedPoses) =
          value;
      ++i;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.size() != 3 || settings.frameStep < 1)
    return usage();
  try {
    ov::initializeFoundation();
    const RecallReport report =
        measureRecall(folders[0], folders[1], loadLevel1Cascades(folders[2]), settings);
    std::fputs(formatReport(report).c_str(), stdout);
    for (const LandmarkFigures& l : report.heldOut.landmarks)
      if (l.recall() < kRecallFloor) {
        std::fprintf(stderr, "pk-level1-recall: landmark %d found in %.1f%% of the held-out "
                             "frames, under the floor of %.0f%%\n",
                     l.id, 100.0 * l.recall(), 100.0 * kRecallFloor);
        return 2;
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-level1-recall: %s\n", e.what());
    return 1;
  }
  return 0;
}
