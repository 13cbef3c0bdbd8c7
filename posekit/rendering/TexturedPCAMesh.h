#pragma once
// A triangle mesh with a linear shape space: principal components, each a
// displacement (double precision) for every vertex, in vertex order. The head model
// mesh holds one for the face and one for the head; from shape coefficients it makes
// the current meshes, moves the shape space with the head's pose, and derives the
// shape model of its reference points.
//
// Text form: a version line ("TexturedPCAMeshV001"), a triangle mesh text (TriMesh.h),
// then the component count C and the vectors per component N (signed decimals), then
// C × N vectors of three values. N must equal the mesh's vertex count.
//
// Components are indexed by vertex id; a shorter one fails the lookup with
// std::out_of_range "invalid vector<T> subscript".

#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/rendering/TriMesh.h"

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

namespace RenderPack {

class TexturedPCAMesh : public TriMesh
{
public:
  using Component = std::vector<ov::vector::dVector3>;
  /// One (vertex id, weight) pair per term of a weighted sum of vertices.
  using WeightedVertices = std::vector<std::pair<std::uint32_t, double>>;

  /// An empty mesh without components.
  TexturedPCAMesh();

  const std::vector<Component>& components() const noexcept { return _components; }

  /// Writes into output the mesh's triangles and its vertices displaced by
  /// Σ coefficients[j] × component j, then computes the output's normals; its texture
  /// coordinates, colours and textures stay as they were. Fewer coefficients than
  /// components use the first ones.
  /// - throws std::out_of_range "invalid vector<T> subscript", leaving output unchanged,
  ///   for more coefficients than components or a component shorter than the mesh.
  void computeShape(const std::vector<double>& coefficients, TriMesh& output) const;

  using TriMesh::transform;
  /// Moves the mesh (as the single-precision rigid transform) and rotates every
  /// component vector by the pose's rotation alone, in double precision.
  void transform(const ov::projgeom::dEuclidean3D& pose);

  /// The model of P points, each the weighted sum of mesh vertices that its entry of
  /// weighted_vertices gives: their means, and their first componentCount components
  /// as bases.
  /// - requires (fatal): no empty entry ("Condition failure: !weighted_vertices.empty()").
  /// - throws std::out_of_range for componentCount above the number of components and
  ///   for a vertex id that the mesh or a component does not hold.
  HeadModelPack::LinearShapeModel<ov::vector::dVector3>
  referencePointPCAModel(unsigned componentCount,
                         const std::vector<WeightedVertices>& weighted_vertices) const;

  /// Reads the text form. The mesh changes only when the whole read succeeded. Fails as
  /// the triangle mesh reader does, and "Couldn't parse input file" for a negative count
  /// or a vector count other than the vertex count.
  friend std::istream& operator>>(std::istream& in, TexturedPCAMesh& mesh);

private:
  std::vector<Component> _components;
};

std::istream& operator>>(std::istream& in, TexturedPCAMesh& mesh);

} // namespace RenderPack
