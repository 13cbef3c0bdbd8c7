// Writes the lips and eyebrow models of the searcher tests (SearcherTestModels.h) into the
// folder given as the only argument, one file per resource of the test bundle.

#include "../SearcherTestModels.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdio>

namespace {

bool write(const QString& folder, const char* name, const QByteArray& bytes)
{
  QFile file(folder + QStringLiteral("/") + QString::fromLatin1(name));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  ov::initializeFoundation();
  namespace test = ov_ks_fsv2::kelp::test;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  const bool written =
      write(folder, "lips_clm_model", test::writeClm(test::lipsClm(), 6)) &&
      write(folder, "lips_shape_model", test::lipsShapeModel().stream()) &&
      write(folder, "right_eyebrow_clm_model", test::writeClm(test::eyebrowClm(0))) &&
      write(folder, "right_eyebrow_shape_model", test::eyebrowShapeModel(0).stream()) &&
      write(folder, "left_eyebrow_clm_model", test::writeClm(test::eyebrowClm(1))) &&
      write(folder, "left_eyebrow_shape_model", test::eyebrowShapeModel(1).stream());
  if (!written) {
    std::fprintf(stderr, "%s: cannot write the models into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
