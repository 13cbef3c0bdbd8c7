/*
 * Deforms a triangle mesh by weighted displacement fields, turns it rigidly, and condenses it to a
 * small point model. The stream operator fills the mean mesh first and then the modes, checking
 * that each mode has one entry per vertex; the other methods index modes by vertex and depend on
 * that.
 */
#include "posekit/facefeatures/PCAMesh.h"

#include "posekit/facefeatures/detail/MeshText.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/TextStreamCapacity.h"

#include <istream>

namespace ov_ks_fsv2::kelp {

using ov::vector::dVector3;

namespace {

void requireVertices(const PCAMesh::WeightedVertices& weighted_vertices)
{
  OV_CHECKCONDITION(!weighted_vertices.empty());
}

} // namespace

void PCAMesh::computeMesh(const std::vector<double>& weights, TriMesh& out) const
{
  OV_PRECONDITION(weights.size() <= _modes.size());
  // The sum is built in a copy, so the stored mean stays undeformed for later calls.
  std::vector<dVector3> v(_vertices);
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = 0; j < weights.size(); ++j)
      v[i] += weights[j] * _modes[j][i];
  out.setTriangles(_triangles);
  out.setVertices(v);
  out.updateTriangleAndVertexNormals();
}

void PCAMesh::transform(const ov::projgeom::Euclidean3D<double>& e)
{
  TriMesh::transform(e);
  // Modes are displacements, so the translation must not reach them: R(v + w d) + t equals (R v +
  // t) + w (R d).
  for (std::vector<dVector3>& mode : _modes)
    for (dVector3& d : mode)
      d = e.rotation().rotate(d);
}

LinearShapeModel3D
PCAMesh::referencePointPCAModel(int numBases,
                                const std::vector<WeightedVertices>& weighted_vertices) const
{
  OV_PRECONDITION(numBases >= 0 && static_cast<std::size_t>(numBases) <= _modes.size());
  const std::size_t bases_count = static_cast<std::size_t>(numBases);
  std::vector<dVector3> mean(weighted_vertices.size());
  std::vector<std::vector<dVector3>> bases(bases_count, mean);
  for (std::size_t r = 0; r < weighted_vertices.size(); ++r) {
    const WeightedVertices& list = weighted_vertices[r];
    requireVertices(list);
    for (const auto& [h, w] : list) {
      OV_PRECONDITION(h < _vertices.size());
      // Weights are used as given, without normalising: 0.5 and 0.5 yield a midpoint, 1 and 1 the
      // plain sum of two vertices.
      mean[r] += w * _vertices[h];
      for (std::size_t j = 0; j < bases_count; ++j)
        bases[j][r] += w * _modes[j][h];
    }
  }
  return LinearShapeModel3D(mean, bases);
}

std::istream& operator>>(std::istream& in, PCAMesh& mesh)
{
  const ov::exception::SourceLocation here = OV_SOURCE_LOCATION();
  const auto fail = [&here] { detail::throwCannotParse(here); };
  detail::skipLine(in);
  in >> static_cast<TriMesh&>(mesh);

  std::int32_t modes = 0;
  std::int32_t entries = 0;
  if (!detail::readCount(in, 0, modes) || !(in >> entries))
    fail();
  // Every mode is indexed at every vertex.
  if (static_cast<std::size_t>(entries) != mesh._vertices.size() || entries < 0)
    fail();
  if (entries > 0) {
    const std::int64_t left = ov::io::detail::remainingChars(in);
    // A displacement takes at least six characters, such as "0 0 0 ", and the last needs no
    // separator, hence the + 1. Two modes of three entries need 35 characters. A negative
    // remainder skips the test.
    if (left >= 0 && static_cast<std::int64_t>(modes) * entries * 6 > left + 1)
      fail();
  }
  mesh._modes.clear();
  for (std::int32_t m = 0; m < modes; ++m) {
    std::vector<dVector3> mode;
    for (std::int32_t i = 0; i < entries; ++i) {
      dVector3 d;
      if (!(in >> d.x() >> d.y() >> d.z()))
        fail();
      mode.push_back(d);
    }
    mesh._modes.push_back(std::move(mode));
  }
  return in;
}

} // namespace ov_ks_fsv2::kelp
