// pk-eyebrow-model ANNOTATIONS OUTPUT: trains the eyebrow shape model on the labelled training
// faces of the annotations, writes its stream form to OUTPUT and prints the faces taken, the
// mean, the parameters' standard deviations and the held-out faces' reconstruction errors.
// Exit 0 when written, 1 on a failure, 2 for a wrong command line.

#include "EyebrowModelTraining.h"
#include "ModelStatistics.h"

#include "posekit/foundation/FoundationStartup.h"

#include <exception>
#include <iostream>
#include <map>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: pk-eyebrow-model ANNOTATIONS OUTPUT\n";
    return 2;
  }
  ov::initializeFoundation();
  using namespace posekit::eyebrowmodel;
  using posekit::modelstatistics::median;
  try {
    const auto set = posekit::landmarkdata::readAnnotationFolder(argv[1]);
    std::vector<BrowShape> training, held_out;
    for (const bool held : {false, true}) {
      std::map<BrowOutcome, int> outcomes;
      for (const auto& file : set.files)
        for (const auto& face : posekit::annotatedfaces::annotatedFaces(set, file, held)) {
          const RectifiedBrows brows = rectifiedBrows(face);
          ++outcomes[brows.outcome];
          if (brows.outcome == BrowOutcome::Taken)
            (held ? held_out : training).push_back(brows.shape);
        }
      std::cout << (held ? "held-out" : "training") << " faces:";
      for (const auto& [outcome, count] : outcomes)
        std::cout << " " << toText(outcome) << " " << count;
      std::cout << "\n";
    }
    const EyebrowModel model = trainEyebrowModel(training);
    const QByteArray bytes = streamForm(model);
    if (!posekit::modelstatistics::writeWholeFile(QString::fromLocal8Bit(argv[2]), bytes)) {
      std::cerr << "pk-eyebrow-model: cannot write " << argv[2] << "\n";
      return 1;
    }
    std::cout << "mean";
    for (const dVector2& p : model.mean)
      std::cout << " (" << p[0] << ", " << p[1] << ")";
    std::cout << "\nparameter standard deviations";
    for (const double s : model.sigmas)
      std::cout << " " << s;
    std::cout << "\nheld-out shapes " << held_out.size() << ", median rms error by modes:";
    for (int modes = 0; modes <= kBases; ++modes) {
      std::vector<double> errors;
      for (const BrowShape& s : held_out)
        errors.push_back(reconstructionError(model, s, modes));
      std::cout << " " << modes << ": " << median(errors);
    }
    std::cout << "\n" << bytes.size() << " bytes written\n";
  } catch (const std::exception& error) {
    std::cerr << "pk-eyebrow-model: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
