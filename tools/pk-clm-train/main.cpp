// pk-clm-train --annotations FOLDER OUT: trains the shape models of the lips and the two
// eyebrows ("lips_shape_model", "right_eyebrow_shape_model", "left_eyebrow_shape_model") on
// the training images of the landmark annotations in FOLDER and writes them into the folder
// OUT. Deterministic: no random choice is made. A summary per model goes to standard
// output. Exit code 0 on success, 1 with a message on standard error otherwise.
#include "FeatureLabels.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QDir>
#include <QtCore/QSaveFile>
#include <QtCore/QString>

#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace posekit::clmtrain;

int usage()
{
  std::fprintf(stderr, "usage: pk-clm-train --annotations FOLDER OUT\n");
  return 1;
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4 || std::string(argv[1]) != "--annotations")
    return usage();
  ov::initializeFoundation();
  try {
    const auto set = posekit::landmarkdata::readAnnotationFolder(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    if (!QDir().mkpath(out)) {
      std::fprintf(stderr, "pk-clm-train: cannot make the folder %s\n", argv[3]);
      return 1;
    }
    for (const FeatureInfo& feature : features()) {
      const FeatureLabels labels = featureLabels(set, feature);
      const ShapeModelContent model = trainFeatureShapeModel(labels, feature);
      const std::string name = std::string(feature.stem) + "_shape_model";
      if (!writeWhole(out + QStringLiteral("/") + QString::fromStdString(name), model.stream())) {
        std::fprintf(stderr, "pk-clm-train: cannot write %s into %s\n", name.c_str(), argv[3]);
        return 1;
      }
      double kept = 0.0;
      for (double v : model.variances)
        kept += v;
      std::printf("%s: %zu training and %zu held-out sets, %zu bases, variance %.6g\n",
                  name.c_str(), labels.training.size(), labels.held_out.size(),
                  model.bases.size(), kept);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-clm-train: %s\n", e.what());
    return 1;
  }
  return 0;
}
