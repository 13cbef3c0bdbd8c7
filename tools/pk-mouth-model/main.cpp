// pk-mouth-model ANNOTATIONS OUTPUT [TABLES]: trains the mouth shape model on the annotated
// movies' training frames, writes its stream form to OUTPUT (and the contour fitter's five
// tables into the folder TABLES), and prints its mode values and the
// held-out mouths' reconstruction errors. Exit 0 when written, 1 on a failure, 2 for a
// wrong command line.

#include "MouthContourTables.h"
#include "MouthShapeModelTraining.h"

#include "ModelStatistics.h"

#include "posekit/foundation/FoundationStartup.h"

#include <exception>
#include <iostream>

// Writes the model before any figure is measured, and builds the contour tables only when a third
// argument names their folder. A failure in a later step leaves the files already written in
// place.
int main(int argc, char** argv)
{
  // argc counts the program name too, so 3 and 4 stand for two and three arguments.
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: pk-mouth-model ANNOTATIONS OUTPUT [TABLES]\n";
    return 2;
  }
  ov::initializeFoundation();
  using namespace posekit::mouthmodel;
  using posekit::modelstatistics::median;
  using posekit::modelstatistics::writeWholeFile;
  // Errors thrown while reading, training or building tables, such as trainShapeModel's refusal of
  // too few mouths, end in the catch below as exit code 1.
  try {
    const auto set = posekit::landmarkdata::readAnnotationFolder(argv[1]);
    const ShapeModel model = trainShapeModel(movieMouths(set, false));
    if (!writeWholeFile(QString::fromLocal8Bit(argv[2]), streamForm(model))) {
      std::cerr << "pk-mouth-model: cannot write " << argv[2] << "\n";
      return 1;
    }
    std::cout << "training mouths " << movieMouths(set, false).size() << ", corners at "
              << model.mean[0][0] << ", " << model.mean[4][0] << "\nmode values";
    // Relies on the model having at least six mode values; training asks for kBases, 25.
    for (std::size_t i = 0; i < 6; ++i)
      std::cout << " " << model.modeValues[i];
    // These mouths took no part in training, so their errors show how the model fits unseen
    // shapes.
    const auto held_out = movieMouths(set, true);
    std::cout << "\nheld-out mouths " << held_out.size() << ", median rms error by modes:";
    for (const int modes : {0, 1, 2, 3, 4, 8}) {
      // The errors are gathered afresh for each mode count; 0 measures the distance to the mean
      // alone, the baseline for the others.
      std::vector<double> errors;
      for (const MouthShape& s : held_out)
        errors.push_back(reconstructionError(model, toModelFrame(model, s), modes));
      std::cout << " " << modes << ": " << median(errors);
    }
    std::cout << "\n";
    if (argc == 4) {
      ContourTableFigures figures;
      const ContourTableTexts t = contourTables(model, set, &figures);
      // The entries point into t, which must outlive the loop below.
      const std::pair<const char*, const std::string*> files[] = {
          {"mouth_shapes.txt", &t.shapes},
          {"mouth_offsets.txt", &t.offsets},
          {"mouth_transitions.txt", &t.transitions},
          {"mouth_transitions_motion_max.txt", &t.motionMax},
          {"mouth_transitions_motion_min.txt", &t.motionMin}};
      for (const auto& [name, text] : files) {
        const QString path = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/') + QLatin1String(name);
        // The first table that cannot be written ends the run, so later ones are not attempted.
        if (!writeWholeFile(path, QByteArray::fromStdString(*text))) {
          std::cerr << "pk-mouth-model: cannot write " << path.toStdString() << "\n";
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
