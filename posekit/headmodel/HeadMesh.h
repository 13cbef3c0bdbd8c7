#pragma once
// FaceMeshPack::HeadMesh: a head mesh as loaded from a head mesh file and its region file,
// with the queries its users make of it: vertices by number, ray intersection, surface
// normals and fitting to six facial reference points.
//
// A head mesh file holds a symmetric mesh in one of three forms: data stream
// ("QBINV01."), raw binary ("BIN.V01.") or text ("ASC.V01."); load reads the first two.
// The region file (the path + ".rgn") names lists of triangles.
//
// A value: copies own independent meshes. Not thread-safe, queries included (the mesh
// recomputes its cached geometry on demand).

#include "posekit/numerics/Vector.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QString;
class QTextStream;

namespace FaceMeshPack {

class dTriangle3Mesh;

class HeadMesh
{
public:
  using dVector3 = ov::vector::dVector3;

  /// No points, no mesh, no regions.
  HeadMesh();
  /// Copies the points and regions and clones the mesh.
  HeadMesh(const HeadMesh& other);
  /// The same; assigning an object to itself does nothing.
  HeadMesh& operator=(const HeadMesh& other);
  ~HeadMesh();

  /// Loads the mesh file of `path` (a file path or a Qt resource path) and its region
  /// file. A path ending in ".bin" is used as given; any other is a base name: base +
  /// ".msh" if that exists, else base + ".bin". The region file is path + ".rgn"; when it
  /// does not exist the regions stay as they were.
  /// On success the point list is cleared and the new mesh (and regions) installed; a
  /// failure leaves the HeadMesh as it was.
  /// - throws Debug::Error<IO::AbstractSaveable> titled "LoadSaveError": "Mesh file does
  ///   not exist: ", "Invalid Mesh file: " (unknown header, the text form, fewer than 8
  ///   bytes) or "Failed to open mesh file: " with the resolved path as details; a mesh
  ///   error's message with empty details; the region reader's errors, also "Corrupt file"
  ///   for a region index that is not a triangle of the mesh.
  void load(const QString& path);

  /// Vertex i of the mesh (writable: the mesh recomputes its geometry afterwards).
  /// - throws std::out_of_range "invalid vector<T> subscript" for a bad index or no mesh.
  dVector3& vertex(int i);
  /// The triangle that the ray origin + t direction meets at the smallest t > 0 (ties to
  /// the lower index), the meeting point in `point`; -1 and `point` untouched for none.
  int intersect(const dVector3& origin, const dVector3& direction, dVector3& point);
  /// The mesh's smooth unit normal at the surface point nearest to `point`.
  dVector3 normalAt(const dVector3& point);
  /// MeshFitter::fit on the mesh.
  /// - throws MeshError, also with the message of a MeshFitterError.
  void fitToReferencePoints(const std::vector<dVector3>& targets);

  std::vector<dVector3> points;
  std::shared_ptr<dTriangle3Mesh> mesh;
  std::map<std::string, std::vector<int>> regions;

private:
  dTriangle3Mesh& checkedMesh();
};

/// The region reader: clears the map, then reads "mrv1", the region count and each region
/// (name, index count, indices); a name given twice replaces its list. Names are Latin-1.
/// - throws Debug::Error<IO::AbstractSaveable> titled "LoadSaveError": "Could not find
///   file marker", or "Corrupt file" when the text stream's status is not Ok at the end
///   or a count is negative.
QTextStream& operator>>(QTextStream& in, std::map<std::string, std::vector<int>>& regions);

} // namespace FaceMeshPack
