/*
 * Turns a file name from a camera description into lens parameters or a camera pose. Both tryLoad
 * overloads pass a reading callback to find, which picks the candidate paths and calls it on each
 * until one returns true. The callbacks turn a load exception into a logged warning and false, so
 * an unreadable file in one search folder lets the search go on to the next.
 */
#include "posekit/cameras/CameraCalfileLoader.h"

#include "posekit/cameras/detail/CommonDataFolder.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LensParametersLoader.h"
#include "posekit/numerics/Transform3DParameters.h"
#include "posekit/numerics/Vector.h"

#include <QFileInfo>
#include <QString>

namespace CameraPack {

namespace {

void logLoadFailure(const QString& path, const ov::exception::LoadException& e)
{
  Debug::logMessage("WARNING: Failed to load calibration file " + path.toStdString() + ": " + e.what(),
                    Debug::CodeLocation(__LINE__, __FILE__, "CameraPack::CameraCalfileLoader::tryLoad"));
}

void logLoaded(const char* what, const QString& path)
{
  Debug::logMessage(what + path.toStdString(),
                    Debug::CodeLocation(__LINE__, __FILE__, "CameraPack::CameraCalfileLoader::tryLoad"));
}

// The name's file name without any folder part; "\" counts as a separator too, since
// descriptions may come from configurations written elsewhere.
QString lastComponent(const QString& name)
{
  // For example "D:\rigs\left.xml" gives "left.xml", while a name that ends in a separator gives
  // an empty string, which find rejects.
  QString path = name;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QFileInfo(path).fileName();
}

} // namespace

CameraCalfileLoader::CameraCalfileLoader()
{
  _searchFolders.emplace_back("./Cal");
  if (const auto common = detail::commonMakerFolder())
    _searchFolders.emplace_back(IO::FileUtils::joinPath(*common, QStringLiteral("Cal")));
}

// The callback returns true when it has read the file, which ends the search.
template <class Load> bool CameraCalfileLoader::find(const ov::string::String& fileName, Load load)
{
  if (fileName.isEmpty())
    return false;
  const QString name = fileName.qString();
  const QFileInfo given(name);
  // An existing path settles the matter: if it is a folder or fails to load, the search folders
  // are not tried.
  if (given.exists())
    return given.isFile() && load(name);

  const QString file = lastComponent(name);
  if (file.isEmpty())
    return false;
  // Held while the callback reads too, so folder searches on one loader run one after another. The
  // direct path above does not take it.
  ov::thread::Lock lock(_lock);
  for (const ov::string::String& folder : _searchFolders) {
    const QString candidate = IO::FileUtils::joinPath(folder.qString(), file);
    if (QFileInfo(candidate).isFile() && load(candidate))
      return true;
  }
  return false;
}

bool CameraCalfileLoader::tryLoad(const ov::string::String& fileName,
                                  ov::image::coords::LensParameters& lens)
{
  return find(fileName, [&](const QString& path) {
    try {
      // The assignment happens only after the loader has returned, so an exception leaves the
      // caller's lens unchanged. Other exception types pass through to the caller.
      lens = ov::image::coords::loadLensParameters(ov::string::String(path));
    } catch (const ov::exception::LoadException& e) {
      logLoadFailure(path, e);
      return false;
    }
    logLoaded("Loaded calibration file: ", path);
    return true;
  });
}

bool CameraCalfileLoader::tryLoad(const ov::string::String& fileName,
                                  ov::geom::EuclideanTransform3Adaptor<double>& transform)
{
  return find(fileName, [&](const QString& path) {
    // Read into a local first, so a file that fails halfway does not touch the caller's transform.
    ov::geom::Transform3DParameters pose;
    try {
      ov::geom::load(ov::string::String(path), pose);
    } catch (const ov::exception::LoadException& e) {
      logLoadFailure(path, e);
      return false;
    }
    // This is outside the try block, so a failure in normalising reaches the caller instead of
    // counting as a file not found.
    ov::vector::dVector4 q(pose.rw(), pose.rx(), pose.ry(), pose.rz());
    q.unify();
    // q and -q describe the same rotation, so the sign is fixed to give one form: (-2, 0, 0, 0) is
    // normalised to (-1, 0, 0, 0) and then becomes (1, 0, 0, 0).
    if (q[0] < 0.0)
      q = -q;
    transform = ov::geom::EuclideanTransform3Adaptor<double>(
        ov::projgeom::RotationQuaternion<double>(q[0], q[1], q[2], q[3]),
        ov::vector::dVector3(pose.tx(), pose.ty(), pose.tz()));
    logLoaded("Loaded camera extrinsics file: ", path);
    return true;
  });
}

} // namespace CameraPack
