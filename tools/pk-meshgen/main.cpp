// pk-meshgen SOURCE.obj DATA_FOLDER TABLES.cpp
//
// Makes the face and head shape models of the level-1 search and the vertex tables that go
// with them from the canonical face mesh SOURCE.obj, and writes
//   DATA_FOLDER/faceshapemodel.txt, DATA_FOLDER/headshapemodel.txt  (PCA mesh texts)
//   DATA_FOLDER/default_mesh.msh, DATA_FOLDER/default_mesh.rgn      (the default head mesh)
//   TABLES.cpp                                                      (the vertex tables)
// Each mesh text is read back through the library's reader before the program ends.
// Deterministic: the same source gives the same bytes.

#include "DefaultHeadMesh.h"
#include "FaceModel.h"
#include "FaceTables.h"
#include "HeadModel.h"
#include "ModelText.h"
#include "ShapeModes.h"

#include "posekit/facefeatures/PCAMesh.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

using namespace posekit::meshgen;

// The jaw angle on +x: the outline vertex where the jaw turns towards the chin.
const int kJawAngle = 172;

void writeFile(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush())
    throw std::runtime_error("cannot write " + path);
}

/// Reads `text` back as the library does and checks its counts.
void readBack(const std::string& path, const std::string& text, const ObjMesh& mesh)
{
  std::istringstream in(text);
  ov_ks_fsv2::kelp::PCAMesh read;
  in >> read;
  if (read.vertices().size() != mesh.vertices.size() ||
      read.triangles().size() != mesh.triangles.size() ||
      read.modes().size() != static_cast<std::size_t>(kModeCount))
    throw std::runtime_error(path + " does not read back");
}

std::vector<std::vector<dVector3>> modesAt(const ShapeModes& modes,
                                           const std::vector<dVector3>& points)
{
  std::vector<std::vector<dVector3>> out(kModeCount);
  for (const dVector3& p : points) {
    const auto d = modes.at(p);
    for (int k = 0; k < kModeCount; ++k)
      out[k].push_back(d[k]);
  }
  return out;
}

FaceLandmarks faceLandmarks(const std::vector<dVector3>& v)
{
  FaceLandmarks l{};
  for (const dVector3& p : v) {
    l.widest_x = std::max(l.widest_x, std::abs(p.x()));
    l.forehead_y = std::max(l.forehead_y, p.y());
    l.chin_y = std::min(l.chin_y, p.y());
  }
  l.nose_tip = landmarkOn(v, 500);
  l.inner_eye_x = landmarkOn(v, 1).x();
  l.mouth_corner = landmarkOn(v, 4);
  l.mouth_y = l.mouth_corner.y();
  l.jaw_angle = v.at(kJawAngle);
  return l;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::cerr << "usage: pk-meshgen SOURCE.obj DATA_FOLDER TABLES.cpp\n";
    return 2;
  }
  try {
    const std::string folder = argv[2];
    const ObjMesh canonical = readObj(argv[1]);
    const FaceModel face = makeFaceModel(canonical);
    const HeadModel head = makeHeadModel(face.mesh.vertices, face.outline);
    const ShapeModes modes(faceLandmarks(face.mesh.vertices), face.mesh.vertices,
                           {0.003, 0.005, 0.003, 0.003, 0.002});

    const std::string face_text = pcaMeshText(face.mesh, modesAt(modes, face.mesh.vertices));
    const std::string head_text = pcaMeshText(head.mesh, modesAt(modes, head.mesh.vertices));
    readBack("faceshapemodel.txt", face_text, face.mesh);
    readBack("headshapemodel.txt", head_text, head.mesh);
    const DefaultHeadMesh default_mesh = makeDefaultHeadMesh(canonical);
    const std::string tables =
        tablesSource(makeFaceTables(face, head),
                     "pk-meshgen data/meshes/source/canonical_face_model.obj "
                     "data/meshes posekit/facefeatures/FaceModelTables.cpp");
    // Everything is made before the first file is written, so a source the program
    // refuses leaves no output.
    writeFile(folder + "/faceshapemodel.txt", face_text);
    writeFile(folder + "/headshapemodel.txt", head_text);
    writeFile(folder + "/default_mesh.msh", headMeshFileData(default_mesh));
    writeFile(folder + "/default_mesh.rgn", regionFileText(default_mesh));
    writeFile(argv[3], tables);
  } catch (const std::exception& e) {
    std::cerr << "pk-meshgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
