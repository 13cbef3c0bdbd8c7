/*
 * Generates the contour fitter's five text tables from a list of mouth states and exposes them, or
 * a mouth model file, as Qt resources. contourTables writes the shapes and offsets directly and
 * fills the three n × n tables through one shared writer, which calls an entry function for each
 * pair of states. These functions look only at state indices, so the order of the states decides
 * which transitions are allowed and how their motion is bounded. The tree classes swap the result
 * in for the compiled-in data during their lifetime.
 */
#include "MouthContourTables.h"

#include "posekit/facetrackers/MouthModelResource.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace posekit::test {

namespace {

// Writes row p for the state left and column q for the state entered. All entry functions share
// one signature, so the motion bounds take a reach they do not use.
std::string table(int n, double (*entry)(int p, int q, int reach), int reach)
{
  std::ostringstream out;
  // Seven significant digits are needed to keep 1.218293; the default of six would round it.
  out.precision(7);
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q)
      out << (q ? " " : "") << entry(p, q, reach);
    out << "\r\n";
  }
  return out.str();
}

double allowed(int p, int q, int reach)
{
  return (reach < 0 || std::abs(p - q) <= reach) ? 1.0 : 0.0;
}

double boundStep(int steps)
{
  // Three steps give 0.005487; four would give 0.007316 and are capped at 0.006098.
  return std::min(0.001829 * steps, 0.006098);
}

double motionMin(int p, int q, int)
{
  return q > p ? boundStep(q - p) : -1.218293;
}

double motionMax(int p, int q, int)
{
  // Mirrors motionMin: the entry for p to q is the negative of motionMin for q to p. From state 5
  // to 3 the motion may be at most -0.003658.
  return q < p ? -boundStep(p - q) : 1.218293;
}

std::vector<ResourceTree::Entry> entriesOf(const ContourTables& t)
{
  using FaceTrackerPack::kMouthOffsetsFile;
  using FaceTrackerPack::kMouthShapesFile;
  using FaceTrackerPack::kMouthTransitionsFile;
  using FaceTrackerPack::kMouthTransitionsMotionMaxFile;
  using FaceTrackerPack::kMouthTransitionsMotionMinFile;
  std::vector<ResourceTree::Entry> entries;
  const std::pair<const char*, const std::string*> files[] = {
      {kMouthShapesFile, &t.shapes},
      {kMouthOffsetsFile, &t.offsets},
      {kMouthTransitionsFile, &t.transitions},
      {kMouthTransitionsMotionMaxFile, &t.motion_max},
      {kMouthTransitionsMotionMinFile, &t.motion_min}};
  for (const auto& [name, text] : files)
    if (!text->empty())
      entries.push_back({name, QByteArray(text->data(), static_cast<int>(text->size())), false});
  return entries;
}

} // namespace

ContourTables contourTables(const std::vector<std::vector<double>>& states,
                            const std::vector<std::pair<double, double>>& offset_ranges, int reach)
{
  ContourTables t;
  const int n = static_cast<int>(states.size());
  std::ostringstream shapes;
  shapes.precision(7);
  // The header gives the coefficients per state and the number of states; at() below throws for a
  // state with fewer than three.
  shapes << "3 " << n << "\r\n";
  for (const auto& s : states)
    shapes << s.at(0) << ' ' << s.at(1) << ' ' << s.at(2) << "\r\n";
  t.shapes = shapes.str();
  std::ostringstream offsets;
  offsets << offset_ranges.size() << "\r\n0.005\r\n";
  for (const auto& [lo, hi] : offset_ranges)
    offsets << lo << ' ' << hi << "\r\n";
  t.offsets = offsets.str();
  t.transitions = table(n, &allowed, reach);
  t.motion_max = table(n, &motionMax, reach);
  t.motion_min = table(n, &motionMin, reach);
  return t;
}

std::vector<std::vector<double>> catalogueStates()
{
  std::vector<std::vector<double>> states;
  for (int j = 0; j < 13; ++j)
    for (const double upper : {-0.2, 0.0, 0.2})
      for (const double width : {-0.1, 0.1})
        states.push_back({-0.2 + 0.075 * j, upper, width});
  return states;
}

ContourTables catalogueTables(int reach)
{
  std::vector<std::pair<double, double>> ranges;
  // One range per catalogue state; with the counts noted below, 10·2 + 10·2 + 10·4 + 48·3 makes
  // the 224 candidates.
  for (int k = 0; k < 78; ++k) {
    if (k < 10)
      ranges.emplace_back(0.02, 0.03); // 2 offsets
    else if (k < 20)
      ranges.emplace_back(0.0, 0.005); // 2
    else if (k < 30)
      ranges.emplace_back(0.0, 0.015); // 4
    else
      ranges.emplace_back(-0.005, 0.005); // 3
  }
  return contourTables(catalogueStates(), ranges, reach);
}

ContourTableTree::ContourTableTree(const ContourTables& tables)
    : ResourceTree(FaceTrackerPack::mouthContourResourcePath(), entriesOf(tables))
{
  // The base class has registered the tables by now, so the replacement is in place before the
  // compiled-in ones are withdrawn.
  FaceTrackerPack::withdrawCompiledInMouthContour(true);
}

ContourTableTree::~ContourTableTree()
{
  // Runs before the base destructor, so the compiled-in tables return before these are
  // unregistered.
  FaceTrackerPack::withdrawCompiledInMouthContour(false);
}

MouthModelTree::MouthModelTree(const QByteArray& model_file)
    : ResourceTree(FaceTrackerPack::mouthModelResourcePath(), {{FaceTrackerPack::kMouthModelFile, model_file, false}})
{
  FaceTrackerPack::withdrawCompiledInMouthModel(true);
}

MouthModelTree::~MouthModelTree()
{
  FaceTrackerPack::withdrawCompiledInMouthModel(false);
}

} // namespace posekit::test
