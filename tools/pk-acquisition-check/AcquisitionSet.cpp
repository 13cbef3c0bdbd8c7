/*
 * Expands a set file into the list of movie recipes, in file order. Each line is parsed on its
 * own: blank lines and # lines are skipped, a held-out line adds three recipes and a named line
 * six. A running count of held-out lines picks their depth, background and seed, so the order of
 * lines matters. The first bad line throws, and no partial list is returned.
 */
#include "AcquisitionSet.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <fstream>
#include <set>
#include <sstream>

namespace posekit::acquisition {

std::vector<AcquisitionMovie> readAcquisitionSet(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw AcquisitionError("cannot read " + path);
  const QDir folder = QFileInfo(QString::fromStdString(path)).absoluteDir();
  std::vector<AcquisitionMovie> movies;
  std::set<std::string> names;
  std::string line;
  int number = 0, heldout = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto fail = [&](const std::string& what) {
      throw AcquisitionError(path + ":" + std::to_string(number) + ": " + what);
    };
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#')
      continue;
    if (number == 1 || kind == "pk-acquisition-set") {
      std::string version;
      if (number != 1 || kind != "pk-acquisition-set" || !(words >> version) || version != "1")
        fail("expected the header \"pk-acquisition-set 1\"");
      continue;
    }
    FaceSource source;
    std::string rest;
    // Reading one word too many must fail, so a name cannot contain spaces.
    if ((kind != "heldout" && kind != "named") || !(words >> source.labels >> source.face >> source.name) ||
        (words >> rest))
      fail("expected \"heldout|named <label file> <face id> <name>\"");
    // Held-out and named lines share one set of names, as movie names are built from them.
    if (!names.insert(source.name).second)
      fail("the name " + source.name + " is used twice");
    source.labels = folder.filePath(QString::fromStdString(source.labels)).toStdString();
    if (kind == "heldout") {
      MovieRecipe recipe;
      recipe.source = source;
      // Depth repeats every three faces and background every two, so all six pairs occur once in
      // six faces: face 0 is 0.45 textured, face 3 is 0.45 plain.
      recipe.startDepth = kStartDepths[heldout % 3];
      recipe.texturedBackground = heldout % 2 == 0;
      recipe.seed = 1000 + static_cast<unsigned>(heldout);
      // Only the reduction differs between the three, so they share path, background and seed.
      for (int reduction : {1, 2, 4}) {
        recipe.reduction = reduction;
        movies.push_back({recipe, false});
      }
      ++heldout;
    } else {
      unsigned variant = 0;
      for (bool textured : {false, true})
        for (double depth : kStartDepths) {
          MovieRecipe recipe;
          recipe.source = source;
          recipe.startDepth = depth;
          recipe.texturedBackground = textured;
          // The list size and variant both grow by one per movie, so seeds step by two: 2000, 2002
          // up to 2010 for a photo that opens the list. Lines added earlier shift the seeds of
          // later named photos.
          recipe.seed = 2000 + static_cast<unsigned>(movies.size()) + variant++;
          movies.push_back({recipe, true});
        }
    }
  }
  // Only a file without a single line ends here; one with nothing but # lines gives an empty list.
  if (number == 0)
    throw AcquisitionError(path + " is empty");
  return movies;
}

} // namespace posekit::acquisition
