// pk-level0-recall MODEL IMAGE [BOXES]: runs the level-0 face detector model
// over a PNG image at roll 0 and turned by plus and minus half the model's roll
// step, and prints the detections and, with a box file, how many reference
// boxes they find (Level0Recall.h). Exit code 0, or 1 with a message.
#include "Level0Recall.h"

#include "posekit/foundation/FoundationStartup.h"

#include <QtCore/QFile>

#include <cstdio>
#include <exception>

namespace {

QByteArray readFile(const char* path)
{
  QFile file(QFile::decodeName(path));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(std::string("cannot open ") + path);
  return file.readAll();
}

} // namespace

int main(int argc, char** argv)
{
  using namespace posekit::level0recall;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: pk-level0-recall MODEL IMAGE [BOXES]\n");
    return 1;
  }
  try {
    ov::initializeFoundation();
    const Level0Model model = loadModel(readFile(argv[1]));
    const auto gray = loadGray(argv[2]);
    std::vector<Box> boxes;
    if (argc == 4)
      boxes = readBoxes(readFile(argv[3]));
    const double half = model.roll_step_deg / 2;
    for (double roll : {0.0, -half, half}) {
      const std::vector<Detection> detections = detect(model.cascade, gray, roll);
      std::printf("roll %+.1f deg: %zu detections\n", roll, detections.size());
      for (const Detection& d : detections)
        std::printf("  box (%.1f, %.1f) %.1f x %.1f, %d windows, reference point (%.1f, %.1f)\n",
                    d.box.x, d.box.y, d.box.w, d.box.h, d.windows, d.reference_x, d.reference_y);
      if (!boxes.empty()) {
        const MatchResult r = match(detections, boxes);
        std::printf("  found %d of %d boxes, %d other detections\n", r.found, r.boxes, r.others);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk-level0-recall: %s\n", e.what());
    return 1;
  }
  return 0;
}
