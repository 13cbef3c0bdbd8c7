#pragma once
// The render object of triangle meshes (kind 5): vertices, triangles, per-vertex
// normals, texture coordinates and colours, per-triangle centres and normals, and
// textures by unit. Vertex data is single precision and contiguous, so renderers hand
// the sequences to OpenGL as they are.
//
// Vertex ids are not compared with the vertex count when they are set; every
// operation that looks a vertex up by id checks it and throws std::out_of_range
// "invalid vector<T> subscript", changing nothing.
//
// Text form ("TexturedMeshV002"), written with the classic locale, 15 significant
// digits, each line ending in "\n", each triangle and vertex followed by one space:
//
//   TexturedMeshV002
//   <3 × triangles>
//   <a b c > for every triangle
//   <vertices>
//   <x y z > for every vertex
//   <texture coordinates>
//   <u v w > for every texture coordinate
//
// The older form ("TexturedMeshV001", any first line without "V002") holds the
// triangles (count and three ids each), the vertices (count and three values), then
// two lists that are read and dropped: two-value points and triangles. Reading takes
// any white space between values, in the classic locale. Normals are recomputed;
// colours, textures, appearance and transform are not stored.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Similarity3D.h"
#include "posekit/rendering/RenderObject.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace RenderPack {

/// Three vertex ids, in drawing order.
struct Triangle
{
  Triangle() = default;
  Triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) : ids{a, b, c} {}

  std::uint32_t& operator[](unsigned corner) noexcept { return ids[corner]; }
  std::uint32_t operator[](unsigned corner) const noexcept { return ids[corner]; }
  bool operator==(const Triangle&) const = default;

  std::uint32_t ids[3] = {0, 0, 0};
};

class TriMesh : public RenderObject
{
public:
  /// An empty mesh.
  TriMesh();
  TriMesh(const TriMesh& other);
  TriMesh& operator=(const TriMesh& other);
  ~TriMesh() override;

  /// The renderer's render (const TriMesh&), always: the renderer tests visibility.
  void render(Renderer& renderer) override;

  const std::vector<ov::vector::fVector3>& vertices() const override { return _vertices; }
  const std::vector<ov::vector::fVector3>& normals() const override { return _normals; }
  const std::vector<ov::vector::fVector3>& texcoords() const override { return _texcoords; }
  const std::vector<ov::vector::fVector4>& colours() const override { return _colours; }
  int kind() const override { return 5; }
  const std::vector<std::uint32_t>& indices() const override { return _indices; }
  TextureMap textures() const override { return _textures; }

  /// Reads the text form (the name as 8-bit text). Fails "Couldn't open input file" and
  /// with the reader's errors; every failure leaves the mesh, and its marks in its
  /// renderers, as they were.
  void load(const ov::string::String& fileName) override;
  /// Writes the text form. Fails "Couldn't open output file", and "Couldn't write output
  /// file" when writing fails.
  void save(const ov::string::String& fileName) const override;

  /// Empties the texture map; does not call setModified.
  virtual void clearTextures();

  virtual const std::vector<Triangle>& triangles() const { return _triangles; }

  // The setters end with setModified (true), marking the mesh in every renderer.

  /// The triangles, and the index list rebuilt from them.
  virtual void setTriangles(const std::vector<Triangle>& triangles);
  /// The index list, and the triangles as its consecutive triples.
  /// - requires (fatal): "indices.size()%3==0".
  virtual void setIndices(const std::vector<std::uint32_t>& indices);
  /// One colour per vertex, kept as given; or one per triangle: vertices shared by
  /// triangles are split until none is shared, each vertex gets its triangle's colour,
  /// and a vertex no triangle uses (0, 0, 0, 0). A front or back mode Flat becomes
  /// Smooth, so that colours interpolate.
  /// - requires: "colours.size() == _triangles.size() || colours.size() == _vertices.size()".
  virtual void setColours(const std::vector<ov::vector::fVector4>& colours);
  /// Any size; normals are not recomputed.
  virtual void setVertices(const std::vector<ov::vector::dVector3>& vertices);
  virtual void setVertices(const std::vector<ov::vector::fVector3>& vertices);
  /// - requires: "normals.size() == _vertices.size()".
  virtual void setNormals(const std::vector<ov::vector::dVector3>& normals);
  virtual void setNormals(const std::vector<ov::vector::fVector3>& normals);
  /// Two-dimensional coordinates get a third component of 0.
  /// - requires: "texcoords.size() == _vertices.size()".
  virtual void setTexcoords(const std::vector<ov::vector::dVector2>& texcoords);
  virtual void setTexcoords(const std::vector<ov::vector::fVector2>& texcoords);
  virtual void setTexcoords(const std::vector<ov::vector::dVector3>& texcoords);
  virtual void setTexcoords(const std::vector<ov::vector::fVector3>& texcoords);

  /// Unit normal of each triangle, after updateTriangleAndVertexNormals.
  virtual const std::vector<ov::vector::fVector3>& triangleNormals() const
  {
    return _triangle_normals;
  }
  const std::vector<ov::vector::fVector3>& triangleCentres() const { return _triangle_centres; }

  /// Removes every triangle that uses the id (with its centre and normal) and rebuilds
  /// the index list from the triangles left; the vertex itself stays.
  virtual void removeVertex(std::uint32_t id);

  /// Triangle centres, unit triangle normals ((v_b − v_a) × (v_c − v_b)) and the
  /// vertex normals: the unit sum of the normals of the vertex's triangles, each
  /// weighted by the triangle's angle at the vertex; (0, 0, 0) for a vertex that no
  /// triangle uses. Nothing changes when it fails.
  /// - requires (fatal): "_triangles.size() > 0"; no degenerate triangle
  ///   ("this_length != 0") and no zero-length edge ("l != 0 && vl != 0").
  virtual void updateTriangleAndVertexNormals();

  /// Every vertex v becomes s · R(v) + t (R(v) + t for the rigid one); then the normals
  /// are recomputed and the mesh marked modified. Nothing changes when it fails.
  virtual void transform(const ov::projgeom::fSimilarity3D& similarity);
  virtual void transform(const ov::projgeom::fEuclidean3D& rigid);

  /// A null image removes the unit's texture; otherwise an ImageTexture of the
  /// (one-plane) image becomes it. Does not call setModified.
  virtual void setTexture(std::uint8_t unit, const std::shared_ptr<ov::image::ImageBase>& image);
  /// A null texture removes the unit's entry. Does not call setModified.
  virtual void setTexture(std::uint8_t unit, const std::shared_ptr<Texture>& texture);

  /// Reads the text form; see load for the failures. Either form's first line decides.
  friend std::istream& operator>>(std::istream& in, TriMesh& mesh);

protected:
  /// Takes the geometry of a mesh read from text: triangles, indices, vertices and
  /// the computed normals, and the texture coordinates when withTexcoords; then
  /// setModified (true).
  void adoptReadGeometry(TriMesh& read, bool withTexcoords);

  std::vector<Triangle> _triangles;
  std::vector<std::uint32_t> _indices;
  std::vector<ov::vector::fVector3> _vertices;
  std::vector<ov::vector::fVector3> _normals;
  std::vector<ov::vector::fVector3> _texcoords;
  std::vector<ov::vector::fVector4> _colours;
  std::vector<ov::vector::fVector3> _triangle_centres;
  std::vector<ov::vector::fVector3> _triangle_normals;
  TextureMap _textures;

private:
  void splitSharedVertices();
  /// Every vertex v becomes move (v); then the normals, and setModified (true).
  template <class Move> void moveVertices(Move move);
};

/// Reads the text form into the mesh, which changes only when the whole read succeeded.
/// Fails with Debug::Error<IO::AbstractSaveable> ("LoadSaveError"): "Couldn't parse
/// input file" (a value that does not parse where a count or the first line belongs,
/// a negative count), "End of file while reading container elements" (also for a count
/// the rest of the text cannot hold), "Error reading value from file while reading
/// container elements"; and with the setters' and updateTriangleAndVertexNormals'
/// checks.
std::istream& operator>>(std::istream& in, TriMesh& mesh);

/// Writes the text form.
std::ostream& operator<<(std::ostream& out, const TriMesh& mesh);

} // namespace RenderPack
