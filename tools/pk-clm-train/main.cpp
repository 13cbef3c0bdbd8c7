// pk-clm-train --annotations FOLDER --samples FOLDER OUT
//   trains the lips and eyebrow models of the level-1 search ("lips_shape_model",
//   "lips_clm_model", "right_eyebrow_shape_model", "right_eyebrow_clm_model",
//   "left_eyebrow_shape_model", "left_eyebrow_clm_model") on the training images of the
//   landmark annotations in FOLDER, read from the sample folder, and writes them into the
//   folder OUT. Deterministic: no random choice is made. A summary per model goes to
//   standard output.
// pk-clm-train --check --annotations FOLDER --samples FOLDER --libraries FOLDER [--source FILE]...
//   runs the face searcher with the model libraries of the folder over the held-out images
//   and prints, per feature, how far the searchers' points and the head model's mean shape
//   lie from the labels (HeldOutSearch.h). Exit code 2 when a searcher's median is not
//   below the mean shape's.
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include "FeatureModels.h"
#include "HeldOutSearch.h"
#include "Level1Recall.h"
#include "ModelStatistics.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>

#include <cstdio>
#include <exception>
#include <map>
#include <string>

namespace {

using namespace posekit::clmtrain;
using posekit::level1recall::quantile;

/// --source FILE, any number of times: the check measures only those sources.
std::vector<std::string> g_sources;

int usage()
{
  std::fprintf(stderr,
               "usage: pk-clm-train --annotations FOLDER --samples FOLDER OUT\n"
               "       pk-clm-train --check --annotations FOLDER --samples FOLDER --libraries "
               "FOLDER [--source FILE]...\n");
  return 1;
}

int train(const std::map<std::string, std::string>& options, const std::string& out_folder)
{
  QElapsedTimer timer;
  timer.start();
  const auto set = posekit::landmarkdata::readAnnotationFolder(options.at("--annotations"));
  const QString out = QString::fromStdString(out_folder);
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "pk-clm-train: cannot make the folder %s\n", out_folder.c_str());
    return 1;
  }
  for (const FeatureModels& m : trainFeatureModels(set, options.at("--samples"))) {
    for (const auto& [name, bytes] : {std::pair{m.shapeName(), m.shapeStream()},
                                      std::pair{m.clmName(), m.clmStream()}})
      if (!posekit::modelstatistics::writeWholeFile(out + QStringLiteral("/") + QString::fromStdString(name), bytes)) {
        std::fprintf(stderr, "pk-clm-train: cannot write %s into %s\n", name.c_str(),
                     out_folder.c_str());
        return 1;
      }
    double kept = 0.0;
    for (double v : m.shape.variances)
      kept += v;
    const ClmTrainingSummary& s = m.summary;
    std::printf("%s: %zu training and %zu held-out sets, %zu bases, variance %.6g\n",
                m.shapeName().c_str(), m.training_sets, m.held_out_sets, m.shape.bases.size(),
                kept);
    std::printf("%s: %zu samples, %zu shape, %zu texture (%.1f %% of the texture variance), "
                "%zu combined (%.1f %%) bases, shape weight %.4g, %d bytes\n",
                m.clmName().c_str(), s.samples, s.shape_bases, s.texture_bases,
                100.0 * s.texture_share, s.combined_bases, 100.0 * s.combined_share,
                static_cast<double>(s.shape_weight), static_cast<int>(m.clmStream().size()));
  }
  std::printf("trained in %.1f s\n", static_cast<double>(timer.elapsed()) / 1000.0);
  return 0;
}

int check(const std::map<std::string, std::string>& options)
{
  const auto set = posekit::landmarkdata::readAnnotationFolder(options.at("--annotations"));
  HeldOutSearchSettings settings;
  settings.sample_folder = options.at("--samples");
  settings.library_folder = options.at("--libraries");
  settings.sources = g_sources;
  const HeldOutSearchReport report = searchHeldOut(set, settings);
  for (const auto& s : report.sources)
    std::printf("%s: %d held-out frames, %d with a level-1 face\n", s.file.c_str(), s.frames,
                s.level1_faces);
  std::printf("feature          faces  searcher median  p90      mean shape median  p90      "
              "closer   median pixels (searcher, mean shape)\n");
  int status = 0;
  for (std::size_t f = 0; f < report.features.size(); ++f) {
    const FeatureErrors& e = report.features[f];
    int closer = 0;
    for (std::size_t i = 0; i < e.searcher.size(); ++i)
      closer += e.searcher[i] < e.mean_shape[i] ? 1 : 0;
    const double searcher = quantile(e.searcher, 0.5);
    const double mean = quantile(e.mean_shape, 0.5);
    std::printf("%-16s %5zu  %.5f          %.5f  %.5f            %.5f  %5.1f %%  %.2f, %.2f\n",
                features()[f].stem, e.searcher.size(), searcher, quantile(e.searcher, 0.9), mean,
                quantile(e.mean_shape, 0.9),
                e.searcher.empty() ? 0.0 : 100.0 * closer / static_cast<double>(e.searcher.size()),
                quantile(e.searcher_pixels, 0.5), quantile(e.mean_shape_pixels, 0.5));
    std::printf("  per point (landmark: searcher, mean shape median):");
    for (std::size_t k = 0; k < e.searcher_points.size(); ++k)
      if (!e.searcher_points[k].empty())
        std::printf(" %d: %.4f %.4f;", features()[f].landmarks[k],
                    quantile(e.searcher_points[k], 0.5), quantile(e.mean_shape_points[k], 0.5));
    std::printf("\n");
    if (e.searcher.empty() || !(searcher < mean))
      status = 2;
  }
  return status;
}

} // namespace

int main(int argc, char** argv)
{
  std::map<std::string, std::string> options;
  std::string out;
  bool checking = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check")
      checking = true;
    else if (arg == "--source" && i + 1 < argc)
      g_sources.push_back(argv[++i]);
    else if ((arg == "--annotations" || arg == "--samples" || arg == "--libraries") && i + 1 < argc)
      options[arg] = argv[++i];
    else if (arg.rfind("--", 0) != 0 && out.empty())
      out = arg;
    else
      return usage();
  }
  if (!options.count("--annotations") || !options.count("--samples") ||
      (checking ? !options.count("--libraries") || !out.empty()
                : options.count("--libraries") || out.empty()))
    return usage();
  ov::initializeFoundation();
  try {
    return checking ? check(options) : train(options, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-clm-train: %s\n", e.what());
    return 1;
  }
}
