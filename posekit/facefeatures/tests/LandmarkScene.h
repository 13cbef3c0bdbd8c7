#pragma once
// A synthetic level-1 scene for the pose and shape tests: the stand-in head model's landmark
// shape model, a 640 × 480 camera, and landmark detections made by projecting the model
// under a known pose and shape, to which tests add noise and decoys.

#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace posekit::test {

/// The level-1 landmark ids in the order of the searcher's shape model.
inline const std::vector<std::int32_t>& levelOneIds()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 500};
  return ids;
}

/// The stand-in head model's landmark shape model of the nine ids, five bases.
inline const ov_ks_fsv2::kelp::LinearShapeModel3D& landmarkModel()
{
  static const ov_ks_fsv2::kelp::LinearShapeModel3D model =
      ov_ks_fsv2::kelp::HeadModelMesh().referencePointPCAModel(5, levelOneIds());
  return model;
}

/// A pinhole camera: focal length 600 pixels, centre (320, 240), 640 × 480 pixels.
inline ov::image::coords::ImageTransformChain sceneCamera()
{
  return ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480));
}

/// A head pose from yaw (about y), pitch (about x) and roll (about z), in radians, and the
/// head position in the camera frame (metres).
inline ov::projgeom::Euclidean3D<double> headPose(double yaw, double pitch, double roll,
                                                  const ov::vector::dVector3& t)
{
  const auto q = ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(yaw, pitch, roll),
                                                         ov::geom::YXZ);
  return ov::projgeom::Euclidean3D<double>(q, t);
}

/// The pixels of the model shaped by weights under c_Rt_h.
inline std::vector<ov::vector::dVector2>
projectedLandmarks(const std::vector<double>& weights, const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                   const ov::image::coords::ImageTransformChain& chain,
                   const ov_ks_fsv2::kelp::LinearShapeModel3D& model = landmarkModel())
{
  std::vector<ov::vector::dVector3> shape;
  model.computeShape(weights, shape);
  std::vector<ov::vector::dVector2> pixels;
  for (const ov::vector::dVector3& h : shape)
    pixels.push_back(chain.p_from_c(c_Rt_h.transformPoint(h)));
  return pixels;
}

/// One detection per landmark with its projection as the only raw detection and candidate.
inline std::vector<ov_ks_fsv2::facialfeaturedetector::LandmarkDetection>
exactDetections(const std::vector<double>& weights, const ov::projgeom::Euclidean3D<double>& c_Rt_h,
                const ov::image::coords::ImageTransformChain& chain)
{
  std::vector<ov_ks_fsv2::facialfeaturedetector::LandmarkDetection> detections;
  const std::vector<ov::vector::dVector2> pixels = projectedLandmarks(weights, c_Rt_h, chain);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ov_ks_fsv2::facialfeaturedetector::LandmarkDetection d;
    d.landmarkId = levelOneIds()[i];
    d.rawDetections = {pixels[i]};
    d.candidates = {{200, pixels[i]}};
    detections.push_back(d);
  }
  return detections;
}

/// Moves every candidate by Gaussian noise of `sigma` pixels per axis and puts `decoys`
/// further candidates at 20 to 40 pixels from each true one, after it (so weaker).
inline void addNoiseAndDecoys(std::vector<ov_ks_fsv2::facialfeaturedetector::LandmarkDetection>& detections,
                              double sigma, int decoys, unsigned seed)
{
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
  std::uniform_real_distribution<double> radius(20.0, 40.0), angle(0.0, 6.283185307179586);
  for (auto& d : detections) {
    const ov::vector::dVector2 truth = d.candidates.front().position;
    if (sigma > 0.0)
      d.candidates.front().position = truth + ov::vector::dVector2(noise(random), noise(random));
    for (int k = 0; k < decoys; ++k) {
      const double r = radius(random), a = angle(random);
      d.candidates.push_back({100, truth + ov::vector::dVector2(r * std::cos(a), r * std::sin(a))});
      d.rawDetections.push_back(d.candidates.back().position);
    }
  }
}

/// The largest pixel distance between the model's first `landmarks` landmarks (all by
/// default) under two poses and shapes.
inline double reprojectionError(const std::vector<double>& weights_a,
                                const ov::projgeom::Euclidean3D<double>& pose_a,
                                const std::vector<double>& weights_b,
                                const ov::projgeom::Euclidean3D<double>& pose_b,
                                const ov::image::coords::ImageTransformChain& chain,
                                std::size_t landmarks = 9)
{
  const auto a = projectedLandmarks(weights_a, pose_a, chain);
  const auto b = projectedLandmarks(weights_b, pose_b, chain);
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(landmarks, a.size()); ++i)
    worst = std::max(worst, (a[i] - b[i]).length());
  return worst;
}

} // namespace posekit::test
