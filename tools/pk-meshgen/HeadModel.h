#pragma once
// The head shape model's mean mesh: the rest of the head behind the face, one closed surface
// with it. Its first vertices repeat the face's outline loop exactly; rings of vertices
// follow behind it, each on a meridian from its outline vertex round the back of the head to
// a pole behind it, on a smooth egg-shaped head that the rim blends into.

#include "CanonicalMesh.h"

#include <vector>

namespace posekit::meshgen {

struct HeadModel
{
  ObjMesh mesh;
  int ring_size = 0; // vertices per ring: the outline's count
  /// The vertex on ring `ring` (0: the rim, 1: just behind it) behind outline vertex i.
  int ringVertex(int ring, int i) const { return ring * ring_size + i; }
};

/// The head behind the face's outline (the face's vertices and its outline loop).
HeadModel makeHeadModel(const std::vector<dVector3>& face, const std::vector<int>& outline);

} // namespace posekit::meshgen
