#include "CanonicalMesh.h"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace posekit::meshgen {

namespace {

[[noreturn]] void fail(const std::string& path, int line, const std::string& what)
{
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

} // namespace

ObjMesh readObj(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path);
  ObjMesh mesh;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::istringstream fields(text);
    std::string key;
    fields >> key;
    if (key == "v") {
      double x, y, z;
      if (!(fields >> x >> y >> z))
        fail(path, line, "bad vertex");
      mesh.vertices.emplace_back(x, y, z);
    } else if (key == "vt") {
      double u, v;
      if (!(fields >> u >> v))
        fail(path, line, "bad texture coordinate");
      mesh.texture_coordinates.push_back({u, v});
    } else if (key == "f") {
      Triangle t{}, tt{};
      for (int k = 0; k < 3; ++k) {
        char slash = 0;
        if (!(fields >> t[k] >> slash >> tt[k]) || slash != '/')
          fail(path, line, "bad face");
        --t[k];
        --tt[k];
      }
      std::string more;
      if (fields >> more)
        fail(path, line, "face is not a triangle");
      mesh.triangles.push_back(t);
      mesh.texture_triangles.push_back(tt);
    }
  }
  const auto inRange = [](const Triangle& t, std::size_t n) {
    for (int v : t)
      if (v < 0 || static_cast<std::size_t>(v) >= n)
        return false;
    return true;
  };
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    if (!inRange(mesh.triangles[i], mesh.vertices.size()) ||
        !inRange(mesh.texture_triangles[i], mesh.texture_coordinates.size()))
      throw std::runtime_error(path + ": face " + std::to_string(i) + " indexes out of range");
  return mesh;
}

std::vector<int> boundaryLoop(const std::vector<Triangle>& triangles, int start)
{
  std::map<std::pair<int, int>, int> edges;
  for (const Triangle& t : triangles)
    for (int k = 0; k < 3; ++k)
      ++edges[{t[k], t[(k + 1) % 3]}];
  std::map<int, int> next;
  for (const auto& [e, count] : edges)
    if (!edges.count({e.second, e.first})) {
      if (count != 1 || next.count(e.first))
        throw std::runtime_error("the boundary is not a simple loop");
      next[e.first] = e.second;
    }
  std::vector<int> loop{start};
  if (!next.count(start))
    throw std::runtime_error("vertex " + std::to_string(start) + " is not on the boundary");
  for (int v = next[start]; v != start; v = next.at(v)) {
    loop.push_back(v);
    if (loop.size() > next.size())
      throw std::runtime_error("the boundary is not a simple loop");
  }
  if (loop.size() != next.size())
    throw std::runtime_error("the boundary has more than one loop");
  return loop;
}

std::vector<int> mirrorPartners(const std::vector<dVector3>& vertices)
{
  std::vector<int> partner(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const dVector3 m(-vertices[i].x(), vertices[i].y(), vertices[i].z());
    double best = std::numeric_limits<double>::max();
    for (std::size_t j = 0; j < vertices.size(); ++j) {
      const double d = (vertices[j] - m).length();
      if (d < best) {
        best = d;
        partner[i] = static_cast<int>(j);
      }
    }
  }
  return partner;
}

} // namespace posekit::meshgen
