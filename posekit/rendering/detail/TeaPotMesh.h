#pragma once
// Folder-private: the teapot that renderers draw for a TeaPot object, as a triangle mesh
// of our own.
//
// It is Newell's teapot (M. Newell, 1975; the 32 bicubic Bézier patches as F. Crow
// published them in "The Origins of the Teapot", IEEE CG&A 7(1), 1987), kept as its
// 10 distinct patches and their mirror images, each patch cut into 8 × 8 quads of two
// triangles. It is placed as the usual utility libraries place it: the spout along +x,
// the lid up along +y, centred vertically, 1 unit per half a patch unit, so that size 1
// spans x from about -1.5 to 1.7. Triangles wind counter-clockwise seen from outside.
//
// Thread-safe: made once, on first use, and never changed.

namespace RenderPack {
class TriMesh;
}

namespace RenderPack::detail {

/// The teapot of size 1.
const TriMesh& unitTeaPot();

} // namespace RenderPack::detail
