// pk-landmark-train [OPTIONS] LIST OUT: trains a landmark cascade on the patches of LIST
// (PatchList.h) and writes it to OUT (replaced whole, only on success).
// pk-landmark-train [OPTIONS] --annotations FOLDER --samples FOLDER --cascade NAME OUT: trains
// the level-1 cascade NAME ("outer_eye_corner_cascade", ...) on the patches of the landmark
// annotations (AnnotatedPatches.h) cut from the fetched samples. Progress goes to
// standard error, one line per weak classifier; a summary of the stages to standard output.
// Exit code 0 on success, 1 with a message on standard error otherwise.
//
//   --name NAME               the cascade's name in the progress lines
//   --threads N               OpenMP threads (default: the run time's default)
//   --seed S                  the order of the negatives (default: the shipped cascades' seed)
//   --max-stages N            (default 19)
//   --perceptron-stages N     stages of perceptrons before the response-bin ones (default 3)
//   --negatives N             negatives per stage (default 5000)
//   --feature-step N          every N-th feature only, for trial runs (default 1)
//   --augmented N             turned poses per annotated frame (default 2)
//   --frame-step N            every N-th training frame of a movie (default 1)
//   --extra-faces FOLDER      also the training people's faces of a folder of photo labels with
//                             its identities.txt (tools/pk-acquisition-check/faces)
//   --extra-augmented N       turned poses per extra face (default 2)
//   --max-depth-change F      the turned poses' largest change of depth, a fraction (default 0.08)
//   --changed N               changed copies of every labelled image (default 0)
//   --extra-rendered N        re-renderings through the face mesh of every extra face (default 0)
//   --face-mesh FILE          the face mesh of the re-renderings (default: the repository's)
//   --every-stage             also writes the cascade after each stage N to OUT.N (what
//                             --max-stages N writes), so that a long run can be cut short
#include "AnnotatedPatches.h"
#include "LandmarkTrainer.h"
#include "PatchList.h"

#include "posekit/foundation/FoundationStartup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace posekit::landmarktrain;

int usage()
{
  std::fprintf(stderr, "usage: pk-landmark-train [--name NAME] [--threads N] [--seed S] "
                       "[--max-stages N] [--perceptron-stages N] [--negatives N] "
                       "[--feature-step N] [--hit-rate F] [--false-alarm-rate F] [--left-out-distance F] [--min-positive-deviation F] [--every-stage] LIST OUT\n"
                       "       pk-landmark-train [OPTIONS] [--augmented N] [--frame-step N] "
                       "[--extra-faces FOLDER] [--extra-augmented N] [--max-depth-change F] [--changed N] "
                       "[--extra-rendered N] [--face-mesh FILE] --annotations FOLDER --samples FOLDER "
                       "--cascade NAME OUT\n");
  return 1;
}

bool parseCount(const char* text, unsigned long long& value)
{
  const std::string s(text);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 10)
    return false;
  value = std::stoull(s);
  return value <= 0xffffffffull;
}

} // namespace

int main(int argc, char** argv)
{
  TrainingSettings settings;
  settings.name = "cascade";
  std::vector<std::string> files;
  AnnotatedPatchSettings patch_settings;
  patch_settings.face_mesh = PK_FACE_MESH;
  std::string annotations, samples, cascade_name;
  bool every_stage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      files.push_back(arg);
      continue;
    }
    if (arg == "--every-stage") {
      every_stage = true;
      continue;
    }
    if (i + 1 >= argc)
      return usage();
    const char* value = argv[++i];
    if (arg == "--name") {
      settings.name = value;
      continue;
    }
    if (arg == "--extra-faces" || arg == "--face-mesh") {
      (arg == "--extra-faces" ? patch_settings.extra_faces : patch_settings.face_mesh) = value;
      continue;
    }
    if (arg == "--max-depth-change") {
      char* end = nullptr;
      const double f = std::strtod(value, &end);
      if (*end != '\0' || !(f >= 0.0 && f < 0.5))
        return usage();
      patch_settings.max_depth_change = f;
      continue;
    }
    if (arg == "--hit-rate" || arg == "--false-alarm-rate") {
      char* end = nullptr;
      const double f = std::strtod(value, &end);
      if (*end != '\0' || !(f > 0.0 && f <= 1.0))
        return usage();
      (arg == "--hit-rate" ? settings.hit_rate : settings.false_alarm_rate) = f;
      continue;
    }
    if (arg == "--left-out-distance" || arg == "--min-positive-deviation") {
      char* end = nullptr;
      const double f = std::strtod(value, &end);
      if (*end != '\0' || !(f >= 0.0 && f < 64.0))
        return usage();
      (arg == "--left-out-distance" ? settings.left_out_distance : settings.min_positive_deviation) = f;
      continue;
    }
    if (arg == "--annotations" || arg == "--samples" || arg == "--cascade") {
      (arg == "--annotations" ? annotations : arg == "--samples" ? samples : cascade_name) = value;
      continue;
    }
    unsigned long long n = 0;
    if (!parseCount(value, n)) {
      std::fprintf(stderr, "pk-landmark-train: %s takes a whole number, not \"%s\"\n", arg.c_str(),
                   value);
      return 1;
    }
    if (arg == "--threads")
      settings.threads = static_cast<int>(std::min(n, 1024ull));
    else if (arg == "--seed")
      settings.seed = static_cast<std::uint32_t>(n);
    else if (arg == "--max-stages")
      settings.max_stages = static_cast<int>(n);
    else if (arg == "--perceptron-stages")
      settings.perceptron_stages = static_cast<int>(n);
    else if (arg == "--negatives")
      settings.negatives_per_stage = static_cast<std::size_t>(n);
    else if (arg == "--feature-step")
      settings.feature_step = static_cast<int>(n);
    else if (arg == "--augmented")
      patch_settings.augmented_poses = static_cast<int>(std::min(n, 1000ull));
    else if (arg == "--extra-augmented")
      patch_settings.extra_augmented_poses = static_cast<int>(std::min(n, 1000ull));
    else if (arg == "--changed")
      patch_settings.changed_copies = static_cast<int>(std::min(n, 1000ull));
    else if (arg == "--extra-rendered")
      patch_settings.extra_rendered = static_cast<int>(std::min(n, 1000ull));
    else if (arg == "--frame-step")
      patch_settings.frame_step = static_cast<int>(std::min(n, 100000ull));
    else
      return usage();
  }
  const bool annotated = !annotations.empty() || !samples.empty() || !cascade_name.empty();
  if (annotated
          ? (annotations.empty() || samples.empty() || cascade_name.empty() || files.size() != 1)
          : files.size() != 2)
    return usage();
  int cascade = -1;
  for (int i = 0; i < ov_ks_fsv2::facialfeaturedetector::kLevel1Cascades; ++i)
    if (cascade_name == ov_ks_fsv2::facialfeaturedetector::kLevel1CascadeNames[i])
      cascade = i;
  if (annotated && cascade < 0) {
    std::fprintf(stderr, "pk-landmark-train: no level-1 cascade is called \"%s\"\n",
                 cascade_name.c_str());
    return 1;
  }
  if (annotated && settings.name == "cascade")
    settings.name = cascade_name;
  patch_settings.seed = settings.seed;
  patch_settings.threads = settings.threads;

  ov::initializeFoundation();
  try {
    std::unique_ptr<TrainingPatchSource> source;
    if (annotated) {
      auto patches = std::make_unique<AnnotatedPatchSource>(
          annotations, samples,
          static_cast<ov_ks_fsv2::facialfeaturedetector::Level1CascadeIndex>(cascade),
          patch_settings);
      std::fprintf(stderr,
                   "%s: %d images (%d of them of extra faces, %d changed copies or re-renderings), "
                   "%d positives, %zu patches\n",
                   settings.name.c_str(), patches->frames(), patches->extraFrames(),
                   patches->copies(), patches->positives(), patches->patchCount());
      source = std::move(patches);
    } else {
      source = std::make_unique<PatchListSource>(files[0]);
    }
    const std::string& out = files.back();
    std::string error;
    const auto write_stages = [&](const TrainingResult& so_far) {
      const std::string file = out + "." + std::to_string(so_far.stages.size());
      if (!posekit::cascadestream::saveFile(
              file, posekit::cascadestream::cascadeFile(so_far.cascade), error))
        throw std::runtime_error(error);
    };
    const TrainingResult result = train(
        *source, settings, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        every_stage ? std::function<void(const TrainingResult&)>(write_stages) : nullptr);
    if (!posekit::cascadestream::saveFile(out, posekit::cascadestream::cascadeFile(result.cascade),
                                          error)) {
      std::fprintf(stderr, "pk-landmark-train: %s\n", error.c_str());
      return 1;
    }
    for (std::size_t s = 0; s < result.stages.size(); ++s) {
      const StageReport& r = result.stages[s];
      std::printf("stage %zu: %s, %d weak classifiers, %zu positives, %zu negatives, hit %.4f, "
                  "false alarms %.4f%s, %.1f s\n",
                  s + 1, r.perceptrons ? "perceptrons" : "response bins", r.weak_classifiers,
                  r.positives, r.negatives, r.hit_rate, r.false_alarm_rate,
                  r.targets_met ? "" : " (targets not met)", r.seconds);
    }
    std::printf("%zu stages (%s), %.1f s\n", result.stages.size(), result.end.c_str(),
                result.seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-landmark-train: %s\n", e.what());
    return 1;
  }
  return 0;
}
