#pragma once
// What the file camera tests share: raw sequences and movies written into a
// fresh folder, a file camera made without the camera factory, and whether
// the file video source reads a kind of movie yet.

#include "posekit/cameras/CameraFactory.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

/// A raw sequence of frames of width x height in the folder.
inline QString writeHd3(const TemporaryFolder& folder, const std::string& name, int width, int height,
                        int frames)
{
  Hd3Layout layout;
  layout.width = width;
  layout.height = height;
  const QString path = folder.file(name);
  writeBytes(path, hd3Bytes(layout, frames));
  return path;
}

/// A lens of the given horizontal focal length for 4 x 3 images, with radial distortion and
/// pixels that are not square, so that its images are rectified through a map.
inline ov::image::coords::LensParameters distortedLens(double focal = 2.0)
{
  ov::image::coords::LensParameters lens;
  lens.setFx(focal);
  lens.setFy(focal * 1.25);
  lens.setOx(2.0);
  lens.setOy(1.5);
  lens.setK1(0.1);
  lens.setCalImageCols(4);
  lens.setCalImageRows(3);
  return lens;
}

/// The file camera's template description, asking for any free index.
inline CameraPack::CameraInstanceInfo fileCameraDescription(const QString& movie = QString())
{
  CameraPack::FileCameraDetector detector;
  CameraPack::CameraInstanceInfo description = detector.detect().instanceInfo().front();
  description.setInstanceIndex(-1);
  description.setMovieFile(ov::string::String(movie));
  return description;
}

/// A file camera made directly, over a source of the process's video source factory.
inline std::unique_ptr<CameraPack::FileCamera>
makeFileCamera(const CameraPack::CameraInstanceInfo& description = fileCameraDescription(),
               const ov::image::coords::LensParameters& lens = distortedLens())
{
  CameraPack::registerFileCameraType();
  return std::make_unique<CameraPack::FileCamera>(description, lens, ov::geom::EuclideanTransform3Adaptor<double>());
}

/// Stores one chain per sample in the movie's track (1-based, among all tracks).
inline void storeChains(const std::string& path, int track,
                        const std::vector<ov::image::coords::ImageTransformChain>& chains)
{
  ov::image::io::movie::initialize();
  const auto movie = ov::image::io::movie::openMovie(ov::string::String(path));
  ov::image::io::movie::QuickTimeTransformChainContainer container;
  for (const auto& chain : chains)
    container.append(chain);
  container.save(movie->trackAtom(track));
  movie->saveMovieAtom();
}

} // namespace testing_support
