// pk-mouth-model ANNOTATIONS OUTPUT [TABLES]: trains the mouth shape model on the annotated
// movies' training frames, writes its stream form to OUTPUT (and the contour fitter's five
// tables into the folder TABLES), and prints its mode values and the
// held-out mouths' reconstruction errors. Exit 0 when written, 1 on a failure, 2 for a
// wrong command line.

#include "MouthContourTables.h"
#include "MouthShapeModelTraining.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QFile>

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: pk-mouth-model ANNOTATIONS OUTPUT [TABLES]\n";
    return 2;
  }
  ov::initializeFoundation();
  using namespace posekit::mouthmodel;
  try {
    const auto set = posekit::landmarkdata::readAnnotationFolder(argv[1]);
    const ShapeModel model = trainShapeModel(movieMouths(set, false));
    QFile out(QString::fromLocal8Bit(argv[2]));
    const QByteArray bytes = streamForm(model);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
      std::cerr << "pk-mouth-model: cannot write " << argv[2] << "\n";
      return 1;
    }
    std::cout << "training mouths " << movieMouths(set, false).size() << ", corners at "
              << model.mean[0][0] << ", " << model.mean[4][0] << "\nmode values";
    for (std::size_t i = 0; i < 6; ++i)
      std::cout << " " << model.modeValues[i];
    const auto held_out = movieMouths(set, true);
    std::cout << "\nheld-out mouths " << held_out.size() << ", median rms error by modes:";
    for (const int modes : {0, 1, 2, 3, 4, 8}) {
      std::vector<double> errors;
      for (const MouthShape& s : held_out)
        errors.push_back(reconstructionError(model, toModelFrame(model, s), modes));
      std::cout << " " << modes << ": " << median(errors);
    }
    std::cout << "\n";
    if (argc == 4) {
      ContourTableFigures figures;
      const ContourTableTexts t = contourTables(model, set, &figures);
      const std::pair<const char*, const std::string*> files[] = {
          {"mouth_shapes.txt", &t.shapes},
          {"mouth_offsets.txt", &t.offsets},
          {"mouth_transitions.txt", &t.transitions},
          {"mouth_transitions_motion_max.txt", &t.motionMax},
          {"mouth_transitions_motion_min.txt", &t.motionMin}};
      for (const auto& [name, text] : files) {
        QFile file(QString::fromLocal8Bit(argv[3]) + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text->data(), qint64(text->size())) != qint64(text->size())) {
          std::cerr << "pk-mouth-model: cannot write " << file.fileName().toStdString() << "\n";
          return 1;
        }
      }
      std::cout << "contour tables: " << kStates << " states, " << figures.allowedTransitions
                << " allowed transitions, lip change limit " << figures.lipChangeLimit
                << " m, motion cap " << figures.motionCap << " m\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "pk-mouth-model: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
