/*
 * Handles a triangle mesh whose shape varies linearly: the stored vertices are the mean, and each
 * component adds one displacement per vertex, scaled by a coefficient. The mesh is filled from a
 * text stream, can be moved rigidly, and yields either a full deformed mesh or a small linear
 * model of chosen surface points. All of this relies on a component's entries being in the same
 * order as the vertices.
 */
#include "posekit/rendering/TexturedPCAMesh.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/detail/CheckedIndex.h"
#include "posekit/rendering/detail/MeshText.h"

#include <istream>
#include <limits>
#include <string>

namespace RenderPack {

using ov::vector::dVector3;
using ov::vector::fVector3;

TexturedPCAMesh::TexturedPCAMesh() = default;

void TexturedPCAMesh::computeShape(const std::vector<double>& coefficients, TriMesh& output) const
{
  // Fewer coefficients than components are fine: the rest count as zero, and an empty list gives
  // the mean shape.
  if (coefficients.size() > _components.size())
    detail::throwInvalidSubscript();
  std::vector<fVector3> shape = _vertices;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    fVector3& v = shape[i];
    for (std::size_t j = 0; j < coefficients.size(); ++j) {
      const dVector3& d = detail::at(_components[j], i);
      // Each sum is formed in double and rounded to float at once, so the order of the components
      // can affect the last bits. A mean x of 1.0 with coefficient 2 and displacement 0.25 becomes
      // 1.5.
      v.x() = static_cast<float>(v.x() + coefficients[j] * d.x());
      v.y() = static_cast<float>(v.y() + coefficients[j] * d.y());
      v.z() = static_cast<float>(v.z() + coefficients[j] * d.z());
    }
  }
  output.setTriangles(_triangles);
  output.setVertices(shape);
  // Must come last, as the normals depend on the triangles and vertices just set.
  output.updateTriangleAndVertexNormals();
}

void TexturedPCAMesh::transform(const ov::projgeom::dEuclidean3D& pose)
{
  const auto& q = pose.rotation();
  // The mean vertices are floats, so the base class gets a float copy of the pose; the double
  // components below are turned with the unrounded rotation.
  const ov::projgeom::fEuclidean3D single(
      ov::projgeom::RotationQuaternion<float>(static_cast<float>(q.w()), static_cast<float>(q.x()),
                                              static_cast<float>(q.y()), static_cast<float>(q.z())),
      fVector3(static_cast<float>(pose.translation().x()),
               static_cast<float>(pose.translation().y()),
               static_cast<float>(pose.translation().z())));
  TriMesh::transform(single);
  for (Component& component : _components)
    for (dVector3& v : component)
      v = q.rotate(v);
}

HeadModelPack::LinearShapeModel<dVector3>
TexturedPCAMesh::referencePointPCAModel(unsigned componentCount,
                                        const std::vector<WeightedVertices>& weighted_vertices) const
{
  if (componentCount > _components.size())
    detail::throwInvalidSubscript();
  const std::size_t points = weighted_vertices.size();
  std::vector<dVector3> mean(points);
  std::vector<std::vector<dVector3>> bases(componentCount, std::vector<dVector3>(points));
  for (std::size_t p = 0; p < points; ++p) {
    // Without any vertex the point would silently stay at the zero vector.
    if (weighted_vertices[p].empty())
      Debug::Private::raiseContractFailure("Condition failure: ", "!weighted_vertices.empty()",
                                           DEBUG_CODE_LOCATION);
    for (const auto& [id, w] : weighted_vertices[p]) {
      const fVector3& v = detail::at(_vertices, id);
      // The weighted mean position is rounded to float before it is summed in double, while
      // displacements stay in double throughout. Weights are not normalised: 0.5 and 0.5 on x
      // values 2 and 4 give 3, but weights of 1 and 1 give 6.
      const fVector3 weighted(static_cast<float>(w * v.x()), static_cast<float>(w * v.y()),
                              static_cast<float>(w * v.z()));
      mean[p] += dVector3(weighted.x(), weighted.y(), weighted.z());
      for (unsigned k = 0; k < componentCount; ++k)
        bases[k][p] += detail::at(_components[k], id) * w;
    }
  }
  return HeadModelPack::LinearShapeModel<dVector3>(mean, bases);
}

std::istream& operator>>(std::istream& in, TexturedPCAMesh& mesh)
{
  const char* const function = "RenderPack::operator >>";
  const detail::ClassicTextFormat format(in);
  std::string version;
  std::getline(in, version);
  detail::requireParsed(in, function);

  // Geometry and components are read into locals, so a parse error leaves the target mesh
  // unchanged.
  TriMesh read;
  const bool current = detail::readMeshText(in, read);

  std::int32_t count = -1;
  in >> count;
  detail::requireParsed(in, function);
  if (count < 0)
    detail::throwLoadSaveError("Couldn't parse input file", __LINE__, function);
  const std::int32_t vectors = detail::readCount(in, 3, function);
  // Each component needs one displacement per vertex. With no components the vector count has
  // nothing to match and is not compared.
  if (count > 0 && static_cast<std::size_t>(vectors) != read.vertices().size())
    detail::throwLoadSaveError("Couldn't parse input file", __LINE__, function);
  const std::int64_t per_component = std::int64_t{vectors} * 3;
  // The product of two 32-bit counts and 3 can exceed 64 bits, so it is capped at the maximum; the
  // zero test keeps the division valid. Two components of 100 vectors need 600 values.
  const std::int64_t values =
      per_component == 0 || count <= std::numeric_limits<std::int64_t>::max() / per_component
          ? count * per_component
          : std::numeric_limits<std::int64_t>::max();
  detail::requireRoom(in, values, function);

  const auto readVector = [](std::istream& s, dVector3& v) { s >> v.x() >> v.y() >> v.z(); };
  std::vector<TexturedPCAMesh::Component> components;
  for (std::int32_t c = 0; c < count; ++c) {
    // Reaching this with the end already seen means that components are still due but the input
    // has run out.
    if (in.eof())
      detail::throwLoadSaveError("End of file while reading container elements", __LINE__,
                                 function);
    TexturedPCAMesh::Component component;
    detail::readList(in, vectors, component, readVector, function);
    components.push_back(std::move(component));
  }
  detail::requireParsed(in, function);

  // Parsing is complete by this point, so only now is the mesh touched, with geometry and
  // components replaced together.
  mesh.adoptReadGeometry(read, current);
  mesh._components = std::move(components);
  return in;
}

} // namespace RenderPack
