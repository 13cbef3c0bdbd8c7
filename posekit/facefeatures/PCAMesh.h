#pragma once
// A deformable triangle mesh: the mean mesh and M deformation modes, one 3D
// displacement per vertex and mode. Read from the text format
//
//   header line (any text)
//   the mean mesh in the triangle mesh format (with its own header line)
//   M, N (N = the vertex count), then M × N displacements "x y z", mode after mode
//
// A value type; reentrant.

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/facefeatures/TriMesh.h"

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::kelp {

class PCAMesh : public TriMesh
{
public:
  /// One reference point: the vertices it is made of, with their weights.
  using WeightedVertices = std::vector<std::pair<std::uint32_t, double>>;

  PCAMesh() = default;

  /// out := this mesh's triangles, with vertex i := mean vertex i + the sum over j of
  /// weights[j] × mode j entry i, and its normals updated.
  /// - requires: "weights.size() <= _modes.size()".
  void computeMesh(const std::vector<double>& weights, TriMesh& out) const;

  /// Transforms the mean mesh; the modes turn with the rotation alone.
  void transform(const ov::projgeom::Euclidean3D<double>& e);

  /// The landmark shape model of the given reference points: point r of the mean (and of
  /// basis j) is the weighted sum of the listed mean vertices (mode-j entries), so that the
  /// model moves exactly as those vertices of computeMesh do. Every variance is 1.0.
  /// - requires: numBases within the mode count, every vertex index below the vertex
  ///   count, and no empty list (the check "!weighted_vertices.empty()").
  LinearShapeModel3D
  referencePointPCAModel(int numBases,
                         const std::vector<WeightedVertices>& weighted_vertices) const;

  const std::vector<std::vector<ov::vector::dVector3>>& modes() const noexcept { return _modes; }

private:
  friend std::istream& operator>>(std::istream& in, PCAMesh& mesh);

  std::vector<std::vector<ov::vector::dVector3>> _modes;
};

/// Reads a PCA mesh text into `mesh`.
/// - throws LoadException "Cannot parse input file" as the triangle mesh reader does, and
///   when the modes do not parse, M is negative or more than the text can hold, or N is
///   not the vertex count.
std::istream& operator>>(std::istream& in, PCAMesh& mesh);

} // namespace ov_ks_fsv2::kelp
