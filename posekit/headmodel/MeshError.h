#pragma once
// The errors of the face meshes: MeshError for reading, checking and changing a mesh,
// MeshFitterError for fitting one to reference points.

#include <stdexcept>
#include <string>

namespace FaceMeshPack {

class MeshError : public std::runtime_error
{
public:
  explicit MeshError(const std::string& message) : std::runtime_error(message) {}
};

class MeshFitterError : public std::runtime_error
{
public:
  /// The text is "MeshFitter::" + message.
  explicit MeshFitterError(const std::string& message) : std::runtime_error("MeshFitter::" + message) {}
};

} // namespace FaceMeshPack
