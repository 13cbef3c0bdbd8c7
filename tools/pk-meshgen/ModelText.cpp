/*
 * Builds the mesh text in memory by appending section after section to one string, so nothing here
 * touches a file.
 */
#include "ModelText.h"

#include <cstdio>

namespace posekit::meshgen {

namespace {

const char* const kEol = "\r\n";

void triangles(std::string& out, const std::vector<Triangle>& list)
{
  out += std::to_string(list.size()) + kEol;
  // i + k is 0 only at the very first index, so the line has no leading space: {0,1,2}, {2,1,3}
  // gives "0 1 2 2 1 3".
  for (std::size_t i = 0; i < list.size(); ++i)
    for (int k = 0; k < 3; ++k)
      out += (i + k ? " " : "") + std::to_string(list[i][k]);
  out += kEol;
}

// Writes no count, unlike triangles(): the caller does, because all modes share one.
void points(std::string& out, const std::vector<dVector3>& list)
{
  for (std::size_t i = 0; i < list.size(); ++i)
    out += (i ? " " : "") + number(list[i].x()) + " " + number(list[i].y()) + " " +
           number(list[i].z());
  out += kEol;
}

} // namespace

std::string number(double value)
{
  char text[32];
  // -0.0 == 0 holds, so the literal replaces it; "%.9g" needs at most 16 characters here.
  std::snprintf(text, sizeof text, "%.9g", value == 0 ? 0.0 : value);
  return text;
}

std::string pcaMeshText(const ObjMesh& mesh, const std::vector<std::vector<dVector3>>& modes)
{
  std::string out = std::string("TexturedPCAMeshV001") + kEol + "TexturedMeshV001" + kEol;
  triangles(out, mesh.triangles);
  out += std::to_string(mesh.vertices.size()) + kEol;
  points(out, mesh.vertices);
  out += std::to_string(mesh.texture_coordinates.size()) + kEol;
  for (std::size_t i = 0; i < mesh.texture_coordinates.size(); ++i)
    out += (i ? " " : "") + number(mesh.texture_coordinates[i][0]) + " " +
           number(mesh.texture_coordinates[i][1]);
  out += kEol;
  triangles(out, mesh.texture_triangles);
  // triangles() has ended its line, so the first kEol makes the empty one.
  out += kEol + std::to_string(modes.size()) + kEol + std::to_string(mesh.vertices.size()) + kEol;
  for (const auto& mode : modes)
    points(out, mode);
  return out;
}

} // namespace posekit::meshgen
