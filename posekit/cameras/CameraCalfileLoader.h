#pragma once
// CameraPack::CameraCalfileLoader: finds and reads the calibration files that
// camera descriptions name - lens-parameter files (the lens XML document, or
// a script when the suffix is "m") and extrinsics files (the pose XML
// document).
//
// A name that exists as given (relative to the working folder, or absolute)
// is read from there; a folder gives false. Any other name is looked up by
// its last component in "./Cal", then in "Cal" in the common
// application-data folder; the first that reads wins.
//
// Thread-safe: the folder search runs under the loader's lock. Owned by the
// camera factory.

#include "posekit/cameras/EuclideanTransform3Adaptor.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/String.h"

#include <vector>

namespace ov::image::coords {
class LensParameters;
}

namespace CameraPack {

class CameraCalfileLoader
{
public:
  /// The search folders: "./Cal", then "Cal" in the common application-data folder when
  /// there is one.
  CameraCalfileLoader();
  CameraCalfileLoader(const CameraCalfileLoader&) = delete;
  CameraCalfileLoader& operator=(const CameraCalfileLoader&) = delete;

  const std::vector<ov::string::String>& searchFolders() const noexcept { return _searchFolders; }

  /// Reads a lens-parameter file into lens; true when one was read ("Loaded calibration
  /// file: " + path is logged). A file that does not read logs the warning "Failed to load
  /// calibration file " + path + ": " + the reason and counts as not found; lens is then
  /// left as it was. An empty name, a missing file or a folder gives false quietly.
  bool tryLoad(const ov::string::String& fileName, ov::image::coords::LensParameters& lens);
  /// Reads an extrinsics file into the world-to-camera transform: its quaternion normalised
  /// and given a non-negative scalar part ("Loaded camera extrinsics file: " + path). The
  /// same search and failures as the lens files; transform is left as it was on failure.
  /// - requires: a non-zero quaternion in the file ("this_length != 0");
  /// - throws: the unit-norm check when the normalised quaternion is not of unit norm.
  bool tryLoad(const ov::string::String& fileName,
               ov::geom::EuclideanTransform3Adaptor<double>& transform);

private:
  template <class Load> bool find(const ov::string::String& fileName, Load load);

  ov::thread::Mutex _lock;
  std::vector<ov::string::String> _searchFolders;
};

} // namespace CameraPack
