#pragma once
// Test support of the contour fitter: synthetic contour tables in the text forms of the five
// files, and the resource group "/resource_facetrackerlib_mouthcontour_default" holding them
// while a ContourTableTree lives.

#include "ResourceTree.h"

#include <string>
#include <utility>
#include <vector>

namespace posekit::test {

struct ContourTables
{
  std::string shapes;
  std::string offsets;
  std::string transitions;
  std::string motion_max;
  std::string motion_min;
};

/// The tables of these states (three coefficients each) and offset ranges (one per state),
/// with the step 0.005. The 0/1 table has its whole diagonal set and allows steps of up to
/// `reach` states (all of them for a negative reach). The motion bounds of p to n: for n > p
/// (a more open mouth) the motion must exceed 0.001829 · (n − p) capped at 0.006098, below it is
/// unlimited (−1.218293); for n < p the mirror image; n = p is within ±1.218293.
ContourTables contourTables(const std::vector<std::vector<double>>& states,
                            const std::vector<std::pair<double, double>>& offset_ranges, int reach = 3);

/// 78 states sampled over three coefficients (13 jaw openings × 3 upper-lip heights × 2
/// widths) with 224 (state, offset) candidates: ranges 0.02 to 0.03, 0 to 0.005, 0 to 0.015
/// and -0.005 to 0.005.
ContourTables catalogueTables(int reach = 3);
/// The 78 states of catalogueTables.
std::vector<std::vector<double>> catalogueStates();

/// The tables registered as the contour resource group while the tree lives, the compiled-in
/// tables withdrawn meanwhile; an absent member (empty name) leaves its file out.
class ContourTableTree : public ResourceTree
{
public:
  explicit ContourTableTree(const ContourTables& tables);
  ~ContourTableTree();
};

/// The mouth model file registered as the mouth model group while the tree lives, the
/// compiled-in model withdrawn meanwhile.
class MouthModelTree : public ResourceTree
{
public:
  explicit MouthModelTree(const QByteArray& model_file);
  ~MouthModelTree();
};

} // namespace posekit::test
