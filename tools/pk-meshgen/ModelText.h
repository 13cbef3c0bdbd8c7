#pragma once
// Writing the textured PCA mesh text that the shape model readers take: the header lines
// "TexturedPCAMeshV001" and "TexturedMeshV001", each section's numbers on one line, an empty
// line before the mode counts, CR LF line ends and numbers with 9 significant digits.

#include "CanonicalMesh.h"

#include <string>
#include <vector>

namespace posekit::meshgen {

/// A number as the generated files write it ("%.9g"; -0 is written as 0).
std::string number(double value);

/// The PCA mesh text of `mesh` and its modes (each one displacement per vertex).
std::string pcaMeshText(const ObjMesh& mesh, const std::vector<std::vector<dVector3>>& modes);

} // namespace posekit::meshgen
