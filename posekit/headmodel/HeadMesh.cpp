/*
 * Loads a head mesh and its regions from files and answers queries on the result. load picks a
 * file, detects its form from the first eight bytes, reads everything into local objects and
 * installs them at the end. The queries reach the mesh through checkedMesh, which turns a missing
 * mesh into an exception. Errors of the mesh and fitter layers are rethrown as the types that
 * callers of this class handle.
 */
#include "posekit/headmodel/HeadMesh.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/headmodel/MeshFitter.h"
#include "posekit/headmodel/SymmetricMesh.h"
#include "posekit/headmodel/detail/MeshFields.h"
#include "posekit/headmodel/detail/MeshRegions.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <fstream>
#include <limits>

namespace FaceMeshPack {

namespace {

using LoadError = Debug::Error<IO::AbstractSaveable>;

enum class FileForm { Unknown, Text, Binary, DataStream };

// A file that cannot be opened or is shorter than eight bytes counts as Unknown, which load
// rejects along with the text form.
FileForm classify(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return FileForm::Unknown;
  const QByteArray header = file.read(8);
  if (header.size() != 8)
    return FileForm::Unknown;
  if (header == "ASC.V01.")
    return FileForm::Text;
  if (header == "BIN.V01.")
    return FileForm::Binary;
  if (header == "QBINV01.")
    return FileForm::DataStream;
  return FileForm::Unknown;
}

// "a/face" becomes "a/face.msh" if that exists, otherwise "a/face.bin", whose existence the caller
// has to check.
QString resolve(const QString& path)
{
  if (path.endsWith(QLatin1String(".bin")))
    return path;
  const QString msh = path + QLatin1String(".msh");
  return QFile::exists(msh) ? msh : path + QLatin1String(".bin");
}

} // namespace

HeadMesh::HeadMesh() = default;

HeadMesh::HeadMesh(const HeadMesh& other)
    : points(other.points), mesh(other.mesh ? std::shared_ptr<dTriangle3Mesh>(other.mesh->clone()) : nullptr),
      regions(other.regions)
{
}

HeadMesh& HeadMesh::operator=(const HeadMesh& other)
{
  if (this == &other)
    return *this;
  // Cloned before any member changes, so a clone that throws leaves this object as it was.
  std::shared_ptr<dTriangle3Mesh> copy = other.mesh ? std::shared_ptr<dTriangle3Mesh>(other.mesh->clone()) : nullptr;
  points = other.points;
  mesh = std::move(copy);
  regions = other.regions;
  return *this;
}

HeadMesh::~HeadMesh() = default;

void HeadMesh::load(const QString& path)
{
  const QString resolved = resolve(path);
  if (!QFile::exists(resolved))
    throw LoadError("LoadSaveError", "Mesh file does not exist: ", resolved, DEBUG_CODE_LOCATION);

  auto loaded = std::make_shared<SymmetricMesh>();
  try {
    switch (classify(resolved)) {
    case FileForm::Binary: {
      // A resource path opens no standard stream; the read then fails at the header.
      std::ifstream in(QFile::encodeName(resolved).constData(), std::ios::binary);
      loaded->read(in, dTriangle3Mesh::BinaryFormat);
      break;
    }
    case FileForm::DataStream: {
      QFile file(resolved);
      if (!file.open(QIODevice::ReadOnly))
        throw LoadError("LoadSaveError", "Failed to open mesh file: ", resolved, DEBUG_CODE_LOCATION);
      QDataStream in(&file);
      loaded->load(in);
      break;
    }
    default:
      throw LoadError("LoadSaveError", "Invalid Mesh file: ", resolved, DEBUG_CODE_LOCATION);
    }
  } catch (const MeshError& e) {
    // Reader errors become load errors here, with the mesh message as title text and empty
    // details.
    throw LoadError("LoadSaveError", e.what(), std::string(), DEBUG_CODE_LOCATION);
  }

  // Built from the path as given, not the resolved one: "face" pairs with "face.rgn", but
  // "face.bin" with "face.bin.rgn".
  const QString regionPath = path + QLatin1String(".rgn");
  const bool hasRegions = QFile::exists(regionPath);
  std::map<std::string, std::vector<int>> readRegions;
  if (hasRegions) {
    QFile file(regionPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
      throw LoadError("LoadSaveError", "Failed to open mesh region file: ", regionPath, DEBUG_CODE_LOCATION);
    QTextStream in(&file);
    // The triangle count lets the reader reject indices outside the new mesh, so the mesh has to
    // be read first.
    detail::readRegions(in, readRegions, static_cast<std::int64_t>(loaded->numberOfTriangles()));
  }

  // Everything that can fail on bad input lies above this point; from here on the new state is
  // installed.
  points.clear();
  mesh = std::move(loaded);
  if (hasRegions)
    regions = std::move(readRegions);
}

dTriangle3Mesh& HeadMesh::checkedMesh()
{
  if (!mesh)
    detail::throwInvalidSubscript();
  return *mesh;
}

HeadMesh::dVector3& HeadMesh::vertex(int i)
{
  // Tested before the cast, which would turn −1 into a huge unsigned index.
  if (i < 0)
    detail::throwInvalidSubscript();
  return checkedMesh().vertex(static_cast<std::size_t>(i));
}

int HeadMesh::intersect(const dVector3& origin, const dVector3& direction, dVector3& point)
{
  dTriangle3Mesh& m = checkedMesh();
  // Callers may have moved vertices through vertex(), so the cached triangle geometry is refreshed
  // before the scan.
  m.updateTriangles();
  int best = -1;
  double bestT = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m.numberOfTriangles(); ++i) {
    dVector3 hit;
    double t = 0;
    // The strict comparison keeps the earlier triangle on a tie: hits at t = 2.0, 1.5 and 1.5 on
    // triangles 3, 7 and 9 return 7.
    if (m.triangle(i).intersectRay(origin, direction, hit, t) && t < bestT) {
      best = static_cast<int>(i);
      bestT = t;
      point = hit;
    }
  }
  return best;
}

HeadMesh::dVector3 HeadMesh::normalAt(const dVector3& p) { return checkedMesh().normalAt(p); }

void HeadMesh::fitToReferencePoints(const std::vector<dVector3>& targets)
{
  try {
    MeshFitter::fit(checkedMesh(), targets);
  } catch (const MeshFitterError& e) {
    throw MeshError(e.what());
  }
}

QTextStream& operator>>(QTextStream& in, std::map<std::string, std::vector<int>>& regions)
{
  // No mesh is at hand here, so −1 stands in place of the triangle count.
  detail::readRegions(in, regions, -1);
  return in;
}

} // namespace FaceMeshPack
