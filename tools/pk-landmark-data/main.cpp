// pk-landmark-data: the preparation and checks of the face landmark annotations.
//
//   pk-landmark-data prepare OUT_FOLDER
//     writes every sample source as PPM images with a manifest for the face-mesh annotator
//     (tools/pk-annotate-faces), from the folder that scripts/fetch-samples fills;
//   pk-landmark-data poses ANNOTATION_FOLDER
//     fits the head pose of every labelled training image and prints the counts per source.
//
// Exit code 0 on success, 1 with one line on standard error otherwise.

#include "LandmarkPoses.h"
#include "LandmarkSources.h"
#include "Level0Recall.h"

#include "posekit/foundation/FoundationStartup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

int usage()
{
  std::fputs("usage: pk-landmark-data prepare OUT_FOLDER\n"
             "       pk-landmark-data poses ANNOTATION_FOLDER\n",
             stderr);
  return 1;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 3)
    return usage();
  try {
    using namespace posekit::landmarkdata;
    ov::initializeFoundation();
    if (std::strcmp(argv[1], "prepare") == 0) {
      const std::vector<int> counts =
          prepareSources(posekit::level0recall::sampleFolder(), argv[2]);
      for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("%s: %d images\n", landmarkSources()[i].file.c_str(), counts[i]);
      return 0;
    }
    if (std::strcmp(argv[1], "poses") == 0) {
      const AnnotationSet set = readAnnotationFolder(argv[2]);
      for (const SourcePoses& poses : fitTrainingPoses(set)) {
        std::printf("%s: %d training images labelled, %d fitted, %d dropped by the fit; %d "
                    "without a face\n",
                    poses.source.c_str(), poses.labelled, poses.fitted,
                    static_cast<int>(poses.dropped.size()), poses.unlabelled);
        for (const FittedImage& dropped : poses.dropped)
          std::printf("  dropped %d: %s (eye corners off by up to %.4f)\n", dropped.id,
                      toText(dropped.fit.outcome), dropped.fit.eyeCornerError);
      }
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-landmark-data: %s\n", e.what());
    return 1;
  }
}
