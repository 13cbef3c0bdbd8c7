// The committed stand-in face and head shape models: the counts the head model mesh
// expects, a face-like geometry in metres and landmark vertices where the landmarks are.

#include "posekit/facefeatures/PCAMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using namespace ov_ks_fsv2::kelp;
using ov::vector::dVector3;

PCAMesh readModel(const std::string& name)
{
  std::ifstream in(std::string(PK_MESH_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  PCAMesh mesh;
  in >> mesh;
  return mesh;
}

struct Expected
{
  const char* file;
  std::size_t triangles, vertices;
  double width;
};

TEST(StandInMeshes, haveTheCountsAFrontTowardsMinusZAndSmallModes)
{
  for (const Expected& e : {Expected{"faceshapemodel.txt", 630, 331, 0.15},
                            Expected{"headshapemodel.txt", 292, 165, 0.19}}) {
    const PCAMesh mesh = readModel(e.file);
    EXPECT_EQ(mesh.triangles().size(), e.triangles) << e.file;
    ASSERT_EQ(mesh.vertices().size(), e.vertices) << e.file;
    ASSERT_EQ(mesh.modes().size(), 5u) << e.file;

    const auto [lo, hi] =
        std::minmax_element(mesh.vertices().begin(), mesh.vertices().end(),
                            [](const dVector3& a, const dVector3& b) { return a.x() < b.x(); });
    EXPECT_NEAR(hi->x() - lo->x(), e.width, 0.005) << e.file;
    for (const dVector3& n : mesh.triangleNormals())
      EXPECT_LT(n.z(), 0) << e.file;
    for (const auto& mode : mesh.modes()) {
      double largest = 0;
      for (const dVector3& d : mode)
        largest = std::max(largest, d.length());
      EXPECT_LE(largest, 0.005 + 1e-9) << e.file;
      EXPECT_GT(largest, 0.001) << e.file;
    }
  }
}

TEST(StandInMeshes, faceLandmarkVerticesSitWhereTheLandmarksAre)
{
  const PCAMesh face = readModel("faceshapemodel.txt");
  const auto& v = face.vertices();
  const dVector3 right_eye = 0.5 * (v[188] + v[181]);
  const dVector3 left_eye = 0.5 * (v[66] + v[60]);
  EXPECT_GT(right_eye.x(), 0);
  EXPECT_NEAR((right_eye - left_eye).length(), 0.064, 0.006);
  // Mouth corners below the eyes, on their sides.
  EXPECT_LT(v[193].y(), right_eye.y() - 0.05);
  EXPECT_GT(v[193].x(), 0);
  EXPECT_LT(v[15].x(), 0);
  // The nose tip stands foremost.
  const double front =
      std::min_element(v.begin(), v.end(), [](const dVector3& a, const dVector3& b) {
        return a.z() < b.z();
      })->z();
  EXPECT_EQ(v[166].z(), front);
  // Nostrils beside and below the nose tip.
  EXPECT_GT(v[234].x(), 0);
  EXPECT_LT(v[38].x(), 0);
  EXPECT_LT(v[234].y(), v[166].y());
}

} // namespace
