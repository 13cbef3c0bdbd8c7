// Feeds arbitrary text to the readers of the mouth contour tables: the state definition, the
// offsets and a transition table, each in place of its file in an otherwise sound set of
// synthetic tables. Any input must end in states and tables or a library error, never a
// crash, a hang or an allocation the input cannot carry.
//
// Input: byte 0 picks the file (0 states, 1 offsets, 2 transitions, 3 and 4 the motion
// bounds); the rest is its text.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/tests/support/DrawnLips.h"
#include "posekit/facetrackers/tests/support/MouthContourTables.h"

#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  static const posekit::test::ContourTables sound = [] {
    std::vector<std::pair<double, double>> ranges(6, {-0.005, 0.005});
    return posekit::test::contourTables(std::vector<std::vector<double>>(6, {0.1, 0.0, 0.0}), ranges);
  }();
  posekit::test::ContourTables tables = sound;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string* files[] = {&tables.shapes, &tables.offsets, &tables.transitions, &tables.motion_max,
                          &tables.motion_min};
  *files[data[0] % 5] = text.empty() ? std::string(" ") : text;
  const posekit::test::ContourTableTree tree(tables);
  FaceTrackerPack::MouthContourFitterV2 fitter({0, 1, 2, 3, 4, 5, 6, 7});
  try {
    fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
  } catch (const Debug::ProgramError&) {
  } catch (const Debug::FatalProgramError&) {
  } catch (const std::exception&) {
  }
  return 0;
}
