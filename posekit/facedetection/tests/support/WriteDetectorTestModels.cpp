// Writes the model files of the face detector's test bundles into the folder
// given as the only argument: synthetic.model, truncated.model, face.model and bench.model.

#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/facedetection/tests/support/SearchBenchModel.h"
#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // The bench model is calibrated with the cascade evaluator, which needs the foundation.
  ov::initializeFoundation();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const bool written = writeFile(folder + QStringLiteral("/synthetic.model"),
                                 ov::facedetection::test::syntheticModelFile()) &&
                       writeFile(folder + QStringLiteral("/truncated.model"),
                                 ov::facedetection::test::truncatedModelFile()) &&
                       writeFile(folder + QStringLiteral("/face.model"),
                                 ov::facedetection::test::schematicFaceModelFile()) &&
                       writeFile(folder + QStringLiteral("/bench.model"),
                                 ov::facedetection::test::searchBenchModelFile());
  if (!written) {
    std::fprintf(stderr, "cannot write the test models into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
