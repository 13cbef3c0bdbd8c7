#pragma once
// Test support of the head model tests: a small synthetic face and head model with their
// tables, installed as the head model mesh's model data before the first construction.
//
// The face is a 9 × 9 grid 0.16 m wide in the plane z = 0.02 with a bulge, the head a
// 5 × 5 grid behind it. Landmark i of the 38 ids sits on one
// face vertex of weight 1 (the core landmarks at eye and mouth corners), except landmark
// 100, which is the mean of two vertices.

#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelRawData.h"

#include <array>

namespace headmodel_test {

/// The synthetic model data.
RenderPack::HeadModelMeshData syntheticHeadModelMeshData();

/// The face vertex of the core landmark id (0 to 7), and the two vertices of landmark 100.
std::uint32_t coreLandmarkVertex(std::int32_t id);
std::pair<std::uint32_t, std::uint32_t> landmark100Vertices();

/// The pinhole chain of the synthetic views: 320 × 240 pixels, focal length 300.
ov::image::coords::ImageTransformChain syntheticViewChain();

/// A view of the synthetic head with the shape coefficients at pose c_RT_h: a 320 × 240
/// image of one colour with syntheticViewChain and landmarks 0 to 7 (the head points of a
/// head model mesh of that shape, the image points their projections). Made after
/// installSyntheticHeadModel.
RenderedHeadModelPack::HeadModelRawDataSingleView
syntheticView(const ov::projgeom::dEuclidean3D& c_RT_h,
              const std::vector<double>& coefficients = {},
              const std::array<unsigned char, 3>& colour = {200, 100, 50});

/// Installs syntheticHeadModelMeshData as the provider (before any head model mesh).
void installSyntheticHeadModel();

} // namespace headmodel_test
