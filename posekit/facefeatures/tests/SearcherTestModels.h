#pragma once
// The synthetic lips and eyebrow models of the searcher tests, and the frame they are
// searched in. The build writes the same models with support/WriteClmTestModels.cpp and packs
// them into the test bundle "resource_facesearchv2_level1_testclm".

#include "ClmTesting.h"

#include "posekit/facefeatures/detail/MouthNeutralShapeEstimator.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Euclidean3D.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::kelp::test {

using Point2d = std::array<double, 2>;

/// The lips shape model's mean in the expression layout, 0.64 wide.
inline std::vector<Point2d> lipsMean()
{
  return {{-0.32, 0.0}, {-0.16, 0.1},  {0.0, 0.12},   {0.16, 0.1},   {0.32, 0.0},
          {0.16, -0.1}, {0.0, -0.12},  {-0.16, -0.1}, {-0.16, 0.03}, {0.0, 0.04},
          {0.16, 0.03}, {0.16, -0.03}, {0.0, -0.04},  {-0.16, -0.03}};
}

/// A mean, bases orthonormal as vectors of 2N numbers, and the given variances.
struct ShapeModelLayout
{
  std::vector<Point2d> mean;
  std::vector<std::vector<Point2d>> bases;
  std::vector<double> variances;

  QByteArray stream() const
  {
    return ModelStreamWriter().shapeRecordD(mean, bases, variances).bytes();
  }
};

inline ShapeModelLayout shapeModelLayout(const std::vector<Point2d>& mean,
                                     const std::vector<double>& variances, unsigned seed)
{
  std::mt19937 rng(seed);
  ShapeModelLayout s{mean, {}, variances};
  const auto dirs = orthonormalVectors(variances.size(), 2 * mean.size(), rng);
  for (const auto& d : dirs) {
    std::vector<Point2d> basis;
    for (std::size_t i = 0; i < mean.size(); ++i)
      basis.push_back({d[2 * i], d[2 * i + 1]});
    s.bases.push_back(basis);
  }
  return s;
}

/// Shape variances 0.0422 and 0.0016 on bases 0 and 2, so that the mouth's start weights
/// are about (-0.1130, 0, 0.012, 0).
inline ShapeModelLayout lipsShapeModel()
{
  return shapeModelLayout(lipsMean(), {0.0422, 0.01, 0.0016, 0.001, 0.0005}, 21);
}

// The CLMs live in image-like frames (y down) while the shape models' y points up the head,
// as the test pose shows it: the CLM means are the shape means with y negated.

/// The lips CLM over the neutral layout of the lips mean.
inline SyntheticClm lipsClm()
{
  std::vector<ov::vector::dVector2> expression;
  for (const Point2d& p : lipsMean())
    expression.emplace_back(p[0], p[1]);
  std::vector<ov::vector::dVector2> neutral;
  detail::convertShapeFromExpressionPCAToNeutralPCA(expression, neutral);
  std::vector<Point> mean;
  for (const auto& p : neutral)
    mean.push_back({static_cast<float>(p.x()), static_cast<float>(-p.y())});
  return makeSyntheticClmOn(mean, 4, 4, 150.0f, 200, 120, 23);
}

/// Side 0 is the right eyebrow; the two differ in the height of their brow points.
inline std::vector<Point2d> eyebrowMean(int side)
{
  const double lift = side == 0 ? 0.0 : 0.05;
  return {{-0.5, 0.0}, {0.5, 0.0}, {-0.4, 0.3 + lift}, {0.0, 0.4 + lift}, {0.4, 0.3 + lift}};
}

inline ShapeModelLayout eyebrowShapeModel(int side)
{
  return shapeModelLayout(eyebrowMean(side), {0.01, 0.005, 0.003, 0.002}, 31 + side);
}

inline SyntheticClm eyebrowClm(int side)
{
  std::vector<Point> mean;
  for (const Point2d& p : eyebrowMean(side))
    mean.push_back({static_cast<float>(p[0]), static_cast<float>(-p[1])});
  return makeSyntheticClmOn(mean, 3, 3, 70.0f, 120, 80, 41 + side);
}

/// The frames of the searcher tests: 320 x 240 pixels, focal length 1000, principal point at
/// the centre.
inline ov::image::coords::LensParameters frameLens()
{
  return ov::image::coords::LensParameters(1000.0, 1000.0, 160.0, 120.0, 0.0, 0.0, 320, 240);
}

/// Head to camera: half a metre ahead, head y up and z towards the camera.
inline ov::projgeom::Euclidean3D<double> headPose()
{
  const ov::matrix::dMatrix3x3 r(1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0);
  return ov::projgeom::Euclidean3D<double>(r, ov::vector::dVector3(0.0, 0.0, 0.5));
}

} // namespace ov_ks_fsv2::kelp::test
