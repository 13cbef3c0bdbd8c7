/*
 * Turns OBJ text into a triangle mesh whose faces and outline have been checked, and derives the
 * outline loop and the left-right vertex pairing from such data. Reading goes line by line, so a
 * face can refer only to entries above it; the edge checks run once all faces are known. Errors in
 * the content carry the line number, for which the reader remembers the line of each face. The
 * loop and mirror functions share no state with the reader and work on plain lists.
 */
#include "CanonicalMesh.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace posekit::meshgen {

namespace {

[[noreturn]] void fail(const std::string& path, int line, const std::string& what)
{
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

} // namespace

ObjMesh readObj(std::istream& in, const std::string& name)
{
  ObjMesh mesh;
  // Runs parallel to mesh.triangles, so that the edge checks after the reading can still name a
  // line.
  std::vector<int> face_lines; // the line of each face
  std::string text;
  int line = 0;
  const auto number = [&](std::istringstream& fields, const char* what) {
    double x = 0;
    if (!(fields >> x))
      fail(name, line, std::string("bad ") + what);
    if (!std::isfinite(x))
      fail(name, line, std::string(what) + " is not finite");
    return x;
  };
  // Called before an entry is added: a list may reach kObjLimit entries, and the next one is
  // refused.
  const auto room = [&](std::size_t size) {
    if (size >= kObjLimit)
      fail(name, line, "more than " + std::to_string(kObjLimit) + " entries of one kind");
  };
  while (std::getline(in, text)) {
    ++line;
    std::istringstream fields(text);
    std::string key;
    fields >> key;
    if (key == "v") {
      room(mesh.vertices.size());
      const double x = number(fields, "vertex");
      const double y = number(fields, "vertex");
      const double z = number(fields, "vertex");
      mesh.vertices.emplace_back(x, y, z);
    } else if (key == "vt") {
      room(mesh.texture_coordinates.size());
      const double u = number(fields, "texture coordinate");
      const double v = number(fields, "texture coordinate");
      mesh.texture_coordinates.push_back({u, v});
    } else if (key == "f") {
      room(mesh.triangles.size());
      Triangle t{}, tt{};
      for (int k = 0; k < 3; ++k) {
        std::string corner;
        if (!(fields >> corner))
          fail(name, line, "face is not a triangle");
        std::istringstream parts(corner);
        long a = 0, b = 0;
        char slash = 0;
        // The corner must be used up: "12/7" passes, while "12", "12//7" and "12/7/3" are refused.
        if (!(parts >> a >> slash >> b) || slash != '/' || parts.peek() != EOF)
          fail(name, line, "bad face corner \"" + corner + "\"");
        // The test for a < 1 comes first, as a negative index would turn into a huge value in the
        // unsigned cast.
        if (a < 1 || static_cast<std::size_t>(a) > mesh.vertices.size())
          fail(name, line, "vertex index " + std::to_string(a) + " out of range");
        if (b < 1 || static_cast<std::size_t>(b) > mesh.texture_coordinates.size())
          fail(name, line, "texture index " + std::to_string(b) + " out of range");
        t[k] = static_cast<int>(a - 1);
        tt[k] = static_cast<int>(b - 1);
      }
      std::string more;
      if (fields >> more)
        fail(name, line, "face is not a triangle");
      if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
        fail(name, line, "face names a vertex twice");
      mesh.triangles.push_back(t);
      mesh.texture_triangles.push_back(tt);
      face_lines.push_back(line);
    }
  }
  // getline also stops at the normal end of the text; only bad() tells a read failure from that.
  if (in.bad())
    throw std::runtime_error(name + ": cannot be read");

  // Every edge in at most two triangles; the outline edges in one loop.
  std::map<std::pair<int, int>, std::vector<std::size_t>> edges; // undirected: faces
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const int a = mesh.triangles[i][k], b = mesh.triangles[i][(k + 1) % 3];
      // The smaller vertex goes first in the key, so both directions of an edge meet in one entry.
      auto& faces = edges[{std::min(a, b), std::max(a, b)}];
      faces.push_back(i);
      // Checked while adding in file order, so the line named is that of the first face too many.
      if (faces.size() > 2)
        fail(name, face_lines[i],
             "edge " + std::to_string(a + 1) + "-" + std::to_string(b + 1) +
                 " is in three triangles");
    }
  std::map<int, std::vector<std::pair<int, std::size_t>>> outline; // vertex: (next, face)
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const int a = mesh.triangles[i][k], b = mesh.triangles[i][(k + 1) % 3];
      // An edge of a single triangle lies on the outline. It keeps that triangle's direction,
      // which lets the walk below follow it from vertex to vertex.
      if (edges.at({std::min(a, b), std::max(a, b)}).size() == 1)
        outline[a].emplace_back(b, i);
    }
  // A closed surface has no outline edges and passes without a walk.
  if (!outline.empty()) {
    // Walk the loop through the first face's outline edge; any outline edge left over starts
    // a second loop.
    std::size_t first_face = mesh.triangles.size();
    int start = 0;
    for (const auto& [v, next] : outline)
      for (const auto& [w, face] : next)
        if (face < first_face) {
          first_face = face;
          start = v;
        }
    std::set<int> on_loop;
    // Ends at the first vertex met again, so the walk is finite whatever the edges are.
    for (int v = start; on_loop.insert(v).second;) {
      const auto& next = outline[v];
      // Exactly one edge must leave each vertex. Two mean that the outline touches itself there;
      // with none the walk cannot go on, and the first outline face gives the line.
      if (next.size() != 1)
        fail(name, face_lines[next.empty() ? first_face : next[1].second],
             "the outline passes vertex " + std::to_string(v + 1) + " twice");
      v = next[0].first;
    }
    std::size_t second = mesh.triangles.size();
    for (const auto& [v, next] : outline)
      if (!on_loop.count(v))
        for (const auto& [w, face] : next)
          second = std::min(second, face);
    if (second < mesh.triangles.size())
      fail(name, face_lines[second], "a second outline loop");
  }
  return mesh;
}

ObjMesh readObj(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path);
  return readObj(in, path);
}

// Works on directed edges. In triangles (0,1,2) and (0,2,3) the edges 2-0 and 0-2 cancel out,
// which leaves 0-1-2-3 as the loop.
std::vector<int> boundaryLoop(const std::vector<Triangle>& triangles, int start)
{
  std::map<std::pair<int, int>, int> edges;
  for (const Triangle& t : triangles)
    for (int k = 0; k < 3; ++k)
      ++edges[{t[k], t[(k + 1) % 3]}];
  std::map<int, int> next;
  for (const auto& [e, count] : edges)
    if (!edges.count({e.second, e.first})) {
      // Refuses a boundary edge used twice in the same direction and a vertex that two boundary
      // edges leave, since next holds one successor per vertex.
      if (count != 1 || next.count(e.first))
        throw std::runtime_error("the boundary is not a simple loop");
      next[e.first] = e.second;
    }
  std::vector<int> loop{start};
  if (!next.count(start))
    throw std::runtime_error("vertex " + std::to_string(start) + " is not on the boundary");
  for (int v = next[start]; v != start; v = next.at(v)) {
    loop.push_back(v);
    // A walk caught in a cycle that misses start would never end; more steps than boundary
    // vertices reveal it.
    if (loop.size() > next.size())
      throw std::runtime_error("the boundary is not a simple loop");
  }
  // Boundary vertices the walk did not reach belong to another loop.
  if (loop.size() != next.size())
    throw std::runtime_error("the boundary has more than one loop");
  return loop;
}

// Compares every pair of vertices, so the time grows with the square of their number. The pairing
// need not be mutual; makeDefaultHeadMesh checks that itself.
std::vector<int> mirrorPartners(const std::vector<dVector3>& vertices)
{
  std::vector<int> partner(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const dVector3 m(-vertices[i].x(), vertices[i].y(), vertices[i].z());
    double best = std::numeric_limits<double>::max();
    for (std::size_t j = 0; j < vertices.size(); ++j) {
      const double d = (vertices[j] - m).length();
      // The strict comparison gives a tie to the lower index. A vertex on x = 0 is at distance 0
      // from its own image and so becomes its own partner, unless an earlier vertex has the same
      // position.
      if (d < best) {
        best = d;
        partner[i] = static_cast<int>(j);
      }
    }
  }
  return partner;
}

} // namespace posekit::meshgen
