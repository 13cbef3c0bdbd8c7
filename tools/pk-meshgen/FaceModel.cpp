#include "FaceModel.h"

#include "posekit/facefeatures/FaceModelUtils.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace posekit::meshgen {

namespace {

const int kForeheadMiddle = 10;

} // namespace

const LandmarkMap& landmarkMap()
{
  // Sides as the level-1 search names them: 0, 1, 4 and 6 on the subject's right (+x).
  static const LandmarkMap map{
      {0, {{33, 1.0}}},                            // right eye, outer corner
      {1, {{133, 1.0}}},                           // right eye, inner corner
      {2, {{362, 1.0}}},                           // left eye, inner corner
      {3, {{263, 1.0}}},                           // left eye, outer corner
      {4, {{61, 1.0}}},                            // right mouth corner
      {5, {{291, 1.0}}},                           // left mouth corner
      {6, {{60, 0.5}, {75, 0.25}, {99, 0.25}}},    // right nostril, centre of the opening
      {7, {{290, 0.5}, {305, 0.25}, {328, 0.25}}}, // left nostril
      {100, {{39, 1.0}}},                          // upper outer lip: right, middle, left
      {101, {{0, 1.0}}},
      {102, {{269, 1.0}}},
      {103, {{405, 1.0}}}, // lower outer lip: left, middle, right
      {104, {{17, 1.0}}},
      {105, {{181, 1.0}}},
      {200, {{61, 1.0}}}, // inner lip corners: the mouth corners
      {201, {{81, 1.0}}}, // upper inner lip: right, middle, left
      {202, {{13, 1.0}}},
      {203, {{311, 1.0}}},
      {204, {{291, 1.0}}},
      {205, {{402, 1.0}}}, // lower inner lip: left, middle, right
      {206, {{14, 1.0}}},
      {207, {{178, 1.0}}},
      {300, {{70, 0.5}, {46, 0.5}}}, // right eyebrow: outer end, middle, inner end
      {301, {{105, 0.5}, {52, 0.5}}},
      {302, {{107, 0.5}, {55, 0.5}}},
      // Left eyebrow: inner end, middle, outer end. Both eyebrows run from +x to -x, so that
      // 300 mirrors 402 and 302 mirrors 400, as the eyebrow searcher's symmetry pairs them and
      // as the eyebrow tracker orders each eyebrow's points.
      {400, {{336, 0.5}, {285, 0.5}}},
      {401, {{334, 0.5}, {282, 0.5}}},
      {402, {{300, 0.5}, {276, 0.5}}},
      {500, {{1, 1.0}}},               // nose tip
      {501, {{195, 1.0}}},             // nose bridge
      {502, {{168, 1.0}}},             // between the eyes
      {503, {{152, 1.0}}},             // chin
      {600, {{159, 0.5}, {145, 0.5}}}, // right eye: centre, upper lid middle, lower lid middle
      {601, {{159, 1.0}}},
      {602, {{145, 1.0}}},
      {700, {{386, 0.5}, {374, 0.5}}}, // left eye, likewise
      {701, {{386, 1.0}}},
      {702, {{374, 1.0}}},
  };
  return map;
}

dVector3 landmarkOn(const std::vector<dVector3>& vertices, std::int32_t id)
{
  dVector3 p;
  for (const auto& [v, w] : landmarkMap().at(id))
    p += w * vertices.at(static_cast<std::size_t>(v));
  return p;
}

FaceModel makeFaceModel(const ObjMesh& canonical)
{
  FaceModel face{canonical, {}};
  for (dVector3& v : face.mesh.vertices)
    v = dVector3(-0.01 * v.x(), 0.01 * v.y(), -0.01 * v.z());
  std::vector<dVector3> reference;
  for (std::int32_t id = 0; id < 6; ++id)
    reference.push_back(landmarkOn(face.mesh.vertices, id));
  ov::projgeom::Euclidean3D<double> T;
  ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(reference, T);
  for (dVector3& v : face.mesh.vertices)
    v = T.transformPoint(v);

  // The forehead's middle is the outline vertex on x = 0 that lies highest.
  const std::vector<int> any = boundaryLoop(face.mesh.triangles, kForeheadMiddle);
  int top = any.front();
  for (int v : any)
    if (std::abs(face.mesh.vertices[v].x()) < 1e-9 &&
        face.mesh.vertices[v].y() > face.mesh.vertices[top].y())
      top = v;
  face.outline = boundaryLoop(face.mesh.triangles, top);
  if (face.mesh.vertices[face.outline[1]].x() < 0)
    throw std::runtime_error("the outline runs towards -x from the forehead");
  return face;
}

} // namespace posekit::meshgen
