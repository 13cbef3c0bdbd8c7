/*
 * Maps world points to the pixels of an image, and pixels back to viewing directions, through
 * parts kept in one implementation object: the 3-D list, the projection, an optional distortion
 * and the 2-D list. Setters store clones and build a new part before dropping the old one, while
 * the merging calls fold a homography or a rigid pose into the member next to it. The longer
 * mappings are composed from the single steps, and the pixel-shape test runs through those same
 * steps. Two atomic tolerances serve all chains of the process.
 */
#include "posekit/image/ImageTransformChain.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/detail/TransformErrors.h"
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/MatrixOps.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace ov::image::coords {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

/// The chain's parts, in their order from world to pixels.
class ImageTransformChainImpl
{
public:
  ImageTransformChainImpl() = default;
  // The projection and distortion are held by unique_ptr, so they must be cloned for the copy to
  // own separate parts.
  ImageTransformChainImpl(const ImageTransformChainImpl& other)
      : name(other.name), list3D(other.list3D), projection(cloneOrNull(other.projection)),
        distortion(cloneOrNull(other.distortion)), list2D(other.list2D)
  {
  }
  // Assignment is not needed here, because the chain assigns by building a whole new
  // implementation object.
  ImageTransformChainImpl& operator=(const ImageTransformChainImpl&) = delete;

  ov::string::String name;
  ChainedTransform3D list3D;
  std::unique_ptr<ProjectionTransform> projection;
  std::unique_ptr<CoordTransform2D> distortion;
  ChainedTransform2D list2D;

private:
  template <class T> static std::unique_ptr<T> cloneOrNull(const std::unique_ptr<T>& t)
  {
    return t ? cloneAs<T>(*t) : nullptr;
  }
};

namespace {

// Both tolerances are percentages. Relaxed access is enough, since no other data is published
// through them.
std::atomic<double> g_squarePixelTolerance{5.0};
std::atomic<double> g_skewTolerance{5.0};

bool equalOrBothAbsent(const CoordTransformInterface* a, const CoordTransformInterface* b)
{
  // Two null pointers compare equal here, while one null and one object do not.
  if (!a || !b)
    return a == b;
  return a->equals(*b);
}

bool isIdentityPose(const ov::geom::Transform3DParameters& pose) noexcept
{
  // The comparison is exact. A quaternion of (-1, 0, 0, 0) is the same rotation but does not count
  // as identity, so such a pose is stored as a member.
  return pose.rw() == 1.0 && pose.rx() == 0.0 && pose.ry() == 0.0 && pose.rz() == 0.0 &&
         pose.tx() == 0.0 && pose.ty() == 0.0 && pose.tz() == 0.0;
}

// 1, 0, k1, 0, k2, 0, k5 without zeros at the top end (the 1 always stays).
ov::numerics::Polynomial radialPolynomialOf(const LensParameters& lp)
{
  std::vector<double> c{1.0, 0.0, lp.k1(), 0.0, lp.k2(), 0.0, lp.k5()};
  // With only k1 = 0.1 set, the list 1, 0, 0.1, 0, 0, 0, 0 shrinks to 1, 0, 0.1. Zeros below the
  // highest used term stay, because a position in the list is a power.
  while (c.size() > 1 && c.back() == 0.0)
    c.pop_back();
  return ov::numerics::Polynomial(c);
}

} // namespace

ImageTransformChain::ImageTransformChain() : _impl(std::make_unique<ImageTransformChainImpl>()) {}

ImageTransformChain::ImageTransformChain(const LensParameters& lens) : ImageTransformChain()
{
  setLensParameters(lens);
}

ImageTransformChain::ImageTransformChain(const LensParameters& lens,
                                         const ov::geom::Transform3DParameters& pose)
    : ImageTransformChain(lens)
{
  setWorldToCameraTransform(pose);
}

ImageTransformChain::ImageTransformChain(const ImageTransformChain& other)
    : CoordTransformInterface(other), _impl(std::make_unique<ImageTransformChainImpl>(*other._impl))
{
}

ImageTransformChain& ImageTransformChain::operator=(const ImageTransformChain& other)
{
  // The copy is complete before the old parts are released, so a clone that throws leaves this
  // chain unchanged.
  if (this != &other)
    _impl = std::make_unique<ImageTransformChainImpl>(*other._impl);
  return *this;
}

// Deleting the parts cannot throw: every transform's destructor is noexcept.
ImageTransformChain::~ImageTransformChain() = default;

bool ImageTransformChain::equals(const CoordTransformInterface& other) const
{
  // The exact type test is what makes the static_cast below valid.
  if (typeid(other) != typeid(ImageTransformChain))
    return false;
  const ImageTransformChainImpl& a = *_impl;
  const ImageTransformChainImpl& b = *static_cast<const ImageTransformChain&>(other)._impl;
  return a.name == b.name && a.list2D.equals(b.list2D) && a.list3D.equals(b.list3D) &&
         equalOrBothAbsent(a.projection.get(), b.projection.get()) &&
         equalOrBothAbsent(a.distortion.get(), b.distortion.get());
}

std::unique_ptr<CoordTransformInterface> ImageTransformChain::clone() const
{
  return std::make_unique<ImageTransformChain>(*this);
}

ov::string::String ImageTransformChain::name() const
{
  return _impl->name;
}

void ImageTransformChain::setName(const ov::string::String& name)
{
  _impl->name = name;
}

void ImageTransformChain::setProjectionTransform(const CoordTransformInterface* t)
{
  // The clone is made before the old projection is deleted, so a pointer obtained from
  // projectionTransform() of this same chain may be passed in.
  _impl->projection = t ? cloneAs<ProjectionTransform>(*t) : nullptr;
}

void ImageTransformChain::setDistortionTransform(const CoordTransformInterface* t)
{
  _impl->distortion = t ? cloneAs<CoordTransform2D>(*t) : nullptr;
}

void ImageTransformChain::appendTransform(const CoordTransformInterface& t, bool merge)
{
  ChainedTransform2D& list = _impl->list2D;
  if (merge && !list.isEmpty()) {
    const auto* added = dynamic_cast<const HomographyTransform*>(&t);
    auto* last = dynamic_cast<HomographyTransform*>(&list.back());
    if (added && last) {
      // The added matrix stands on the left because it acts after the existing one. If the last
      // member doubles x and t subtracts 10, the merged member maps x to 2x - 10; the reverse
      // order would give 2(x - 10).
      last->setForwardHomography(added->forwardHomography() * last->forwardHomography());
      return;
    }
  }
  list.pushBack(t);
}

void ImageTransformChain::prependTransform3D(const CoordTransformInterface& t, bool merge)
{
  ChainedTransform3D& list = _impl->list3D;
  if (merge && !list.isEmpty()) {
    const auto* added = dynamic_cast<const EuclideanTransform3D*>(&t);
    auto* first = dynamic_cast<EuclideanTransform3D*>(&list.front());
    if (added && first) {
      // This is the mirror image of appendTransform: the added pose is the argument of compose, so
      // it acts before the member that was first until now.
      first->setPose(first->pose().compose(added->pose()));
      return;
    }
  }
  list.pushFront(t);
}

void ImageTransformChain::setWorldToCameraTransform(const ov::geom::Transform3DParameters& pose)
{
  // The list is built aside, so a pose that EuclideanTransform3D rejects leaves the current list
  // in place.
  ChainedTransform3D list;
  if (!isIdentityPose(pose))
    list.pushFront(EuclideanTransform3D(pose));
  _impl->list3D = list;
}

void ImageTransformChain::setLensParameters(const LensParameters& lp)
{
  // radialPolynomialOf carries only k1, k2 and k5, so a non-zero k3 or k4 would otherwise be
  // dropped silently.
  OV_PRECONDITION(lp.k3() == 0.0);
  OV_PRECONDITION(lp.k4() == 0.0);
  const dMatrix3x3 K(lp.fx(), lp.skew(), lp.ox(), //
                     0.0, lp.fy(), lp.oy(),       //
                     0.0, 0.0, 1.0);
  auto projection = std::make_unique<LinearProjectionTransform>(K);
  std::unique_ptr<CoordTransform2D> distortion;
  // The distortion receives the same K as the projection. Replacing the projection alone later
  // leaves the distortion with the old matrix.
  if (polynomialDegreeOfLensParameters(lp) != 0)
    distortion = std::make_unique<GenericDistortionTransform>(radialPolynomialOf(lp), K);
  // Everything that can throw has been done by now, so the projection and distortion change
  // together or not at all.
  _impl->projection = std::move(projection);
  _impl->distortion = std::move(distortion);
}

void ImageTransformChain::clear() noexcept
{
  _impl->name = ov::string::String();
  _impl->list3D.clear();
  _impl->projection.reset();
  _impl->distortion.reset();
  _impl->list2D.clear();
}

const ProjectionTransform* ImageTransformChain::projectionTransform() const noexcept
{
  return _impl->projection.get();
}

const CoordTransform2D* ImageTransformChain::distortionTransform() const noexcept
{
  return _impl->distortion.get();
}

const ChainedTransform2D& ImageTransformChain::chainedTransform2D() const noexcept
{
  return _impl->list2D;
}

const ChainedTransform3D& ImageTransformChain::chainedTransform3D() const noexcept
{
  return _impl->list3D;
}

dMatrix3x3 ImageTransformChain::u_K_c() const
{
  // The cast gives null both for a missing projection and for one of another kind, so one test
  // covers both.
  const auto* linear = dynamic_cast<const LinearProjectionTransform*>(_impl->projection.get());
  if (!linear)
    detail::throwTransformError("Projection transform not set or not a linear projection.",
                                OV_SOURCE_LOCATION());
  return linear->K();
}

HomographyTransform ImageTransformChain::l_H_p() const
{
  dMatrix3x3 M = ov::matrix::ops::identityMatrix<dMatrix3x3>();
  const auto members = _impl->list2D.transforms();
  // Walking from the last member to the first multiplies on the right, so two members give F1 * F0
  // and the first member acts first on a point.
  for (std::size_t i = members.size(); i-- > 0;) {
    const auto* h = dynamic_cast<const HomographyTransform*>(&members[i]);
    if (!h)
      detail::throwTransformError(
          "ImageTransformChainImpl contains non HomographyTransform objects in 2d chain",
          OV_SOURCE_LOCATION());
    M = M * h->forwardHomography();
  }
  return HomographyTransform(M);
}

ov::geom::Transform3DParameters ImageTransformChain::worldToCameraTransform() const
{
  const auto members = _impl->list3D.transforms();
  // All members are checked before any pose is read, because poseOf below casts without a check.
  for (const CoordTransform3D& t : members)
    if (!dynamic_cast<const EuclideanTransform3D*>(&t))
      detail::throwTransformError("ImageTransformChainImpl contains unexpected 3D transform",
                                  OV_SOURCE_LOCATION());
  if (members.empty())
    return ov::geom::Transform3DParameters();
  // From the pixel end towards the world end: each step puts one more
  // member in front, so the first member acts first.
  auto poseOf = [&members](std::size_t i) {
    return static_cast<const EuclideanTransform3D&>(members[i]).pose();
  };
  // For three members the result is t2 o t1 o t0: it starts with t2, and each compose adds the
  // member that acts just before.
  ov::projgeom::dEuclidean3D pose = poseOf(members.size() - 1);
  for (std::size_t i = members.size() - 1; i-- > 0;)
    pose = pose.compose(poseOf(i));
  return toTransform3DParameters(pose);
}

bool ImageTransformChain::hasLensParameters() const noexcept
{
  return dynamic_cast<const LinearProjectionTransform*>(_impl->projection.get()) != nullptr;
}

bool ImageTransformChain::hasLensDistortion() const noexcept
{
  return _impl->distortion != nullptr;
}

bool ImageTransformChain::isLinear() const noexcept
{
  return _impl->distortion == nullptr;
}

bool ImageTransformChain::isEmpty() const noexcept
{
  // The name is not looked at, so a chain that has only a name still counts as empty.
  return _impl->list3D.isEmpty() && !_impl->projection && !_impl->distortion &&
         _impl->list2D.isEmpty();
}

bool ImageTransformChain::hasSkew(double tolerancePercent) const
{
  const dMatrix3x3 K = u_K_c();
  const double a = K(0, 0);
  const double b = K(0, 1);
  // Dividing by the larger magnitude keeps |r| at 1 or below. With fx = 1000 and skew = 60, r is
  // 0.06, which counts as skew at a tolerance of 5 percent; a ratio equal to the tolerance counts
  // too.
  const double r = std::fabs(a) > std::fabs(b) ? b / a : a / b;
  return std::fabs(r) >= tolerancePercent * 0.01;
}

bool ImageTransformChain::hasSquarePixels(double tolerancePercent) const
{
  // The principal point in pixels and the viewing directions of its left
  // and upper neighbours, all without the distortion.
  const dVector2 p0 = p_from_l(u_proj_c(dVector3(0.0, 0.0, 1.0)));
  // One-pixel steps are taken back through the 2-D list, so scaling by earlier image operations is
  // part of the result, not just the lens matrix.
  const dVector3 da = c_dir_u(l_from_p(p0 + dVector2(-1.0, 0.0)));
  const dVector3 db = c_dir_u(l_from_p(p0 + dVector2(0.0, -1.0)));
  const dVector2 a = ov::projgeom::dehomogenise(da);
  const dVector2 b = ov::projgeom::dehomogenise(db);
  const double theta = a.angle(b);
  // Only the part of the row step perpendicular to the column step is kept, so a slanted row axis
  // does not change its measured length; hasSkew tests the slant separately.
  const double e = b.length() * std::fabs(std::sin(theta));
  const double s = a.length();
  // With an empty 2-D list, fx = 1000 and fy = 1250, the steps are 0.001 and 0.0008. The ratio of
  // 0.8 is 0.2 away from 1 and fails a tolerance of 5 percent.
  const double ratio = std::fabs(s) > std::fabs(e) ? e / s : s / e;
  return std::fabs(ratio - 1.0) < tolerancePercent * 0.01;
}

bool ImageTransformChain::isRectified(double squareTolerancePercent,
                                      double skewTolerancePercent) const
{
  // This has to be tested here, because hasSquarePixels and hasSkew both leave the distortion out.
  if (_impl->distortion)
    return false;
  // The order matters for failures: hasSkew needs a linear projection and throws without one, but
  // it is reached only when the pixels are square.
  return hasSquarePixels(squareTolerancePercent) && !hasSkew(skewTolerancePercent);
}

bool ImageTransformChain::hasSkew() const
{
  return hasSkew(skewTolerance());
}

bool ImageTransformChain::hasSquarePixels() const
{
  return hasSquarePixels(squarePixelTolerance());
}

bool ImageTransformChain::isRectified() const
{
  return isRectified(squarePixelTolerance(), skewTolerance());
}

bool ImageTransformChain::isSimplePinhole() const
{
  return isRectified();
}

double ImageTransformChain::squarePixelTolerance() noexcept
{
  return g_squarePixelTolerance.load(std::memory_order_relaxed);
}

double ImageTransformChain::skewTolerance() noexcept
{
  return g_skewTolerance.load(std::memory_order_relaxed);
}

void ImageTransformChain::setSquarePixelTolerance(double percent)
{
  // NaN fails this comparison as well, so it cannot be stored as a tolerance.
  OV_PRECONDITION(percent >= 0.0);
  g_squarePixelTolerance.store(percent, std::memory_order_relaxed);
}

void ImageTransformChain::setSkewTolerance(double percent)
{
  OV_PRECONDITION(percent >= 0.0);
  g_skewTolerance.store(percent, std::memory_order_relaxed);
}

// -- Mappings: each is one step of the chain or a composition of them.

dVector3 ImageTransformChain::c_from_w(const dVector3& w) const
{
  return _impl->list3D.doFwd(w);
}

dVector3 ImageTransformChain::w_from_c(const dVector3& c) const
{
  return _impl->list3D.doBwd(c);
}

dVector2 ImageTransformChain::u_proj_c(const dVector3& c) const
{
  if (!_impl->projection)
    detail::throwTransformError(
        "ImageTransformChainImpl::u_proj_c() - projection transform has not been set",
        OV_SOURCE_LOCATION());
  return _impl->projection->doProject(c);
}

dVector3 ImageTransformChain::c_dir_u(const dVector2& u) const
{
  if (!_impl->projection)
    detail::throwTransformError(
        "ImageTransformChainImpl::c_dir_u() - projection transform has not been set",
        OV_SOURCE_LOCATION());
  return _impl->projection->doDirection(u);
}

dVector2 ImageTransformChain::l_from_u(const dVector2& u) const
{
  // Without a distortion the point passes through unchanged, so callers need no case of their own.
  return _impl->distortion ? _impl->distortion->doFwd(u) : u;
}

dVector2 ImageTransformChain::u_from_l(const dVector2& l) const
{
  return _impl->distortion ? _impl->distortion->doBwd(l) : l;
}

dVector2 ImageTransformChain::p_from_l(const dVector2& l) const
{
  return _impl->list2D.doFwd(l);
}

dVector2 ImageTransformChain::l_from_p(const dVector2& p) const
{
  return _impl->list2D.doBwd(p);
}

dVector3 ImageTransformChain::w_dir_c(const dVector3& c) const
{
  // Directions use the list's direction mapping and not doBwd, which w_from_c uses for points,
  // since a translation moves points but not directions.
  return _impl->list3D.doBwdDirection(c);
}

dVector2 ImageTransformChain::u_from_w(const dVector3& w) const
{
  return u_proj_c(c_from_w(w));
}

dVector2 ImageTransformChain::l_from_w(const dVector3& w) const
{
  return l_from_u(u_from_w(w));
}

dVector2 ImageTransformChain::l_from_c(const dVector3& c) const
{
  return l_from_u(u_proj_c(c));
}

dVector2 ImageTransformChain::p_from_u(const dVector2& u) const
{
  return p_from_l(l_from_u(u));
}

dVector2 ImageTransformChain::p_from_w(const dVector3& w) const
{
  // A world point passes c, u and l in turn before it reaches p, so a missing projection throws
  // here even when the other parts are set.
  return p_from_u(u_from_w(w));
}

dVector2 ImageTransformChain::p_from_c(const dVector3& c) const
{
  return p_from_l(l_from_c(c));
}

dVector3 ImageTransformChain::c_dir_l(const dVector2& l) const
{
  return c_dir_u(u_from_l(l));
}

dVector3 ImageTransformChain::c_dir_p(const dVector2& p) const
{
  return c_dir_l(l_from_p(p));
}

dVector3 ImageTransformChain::w_dir_u(const dVector2& u) const
{
  return w_dir_c(c_dir_u(u));
}

dVector3 ImageTransformChain::w_dir_l(const dVector2& l) const
{
  return w_dir_u(u_from_l(l));
}

dVector3 ImageTransformChain::w_dir_p(const dVector2& p) const
{
  // The way back undoes the 2-D list, then the distortion, then the projection, and finally turns
  // the direction into the world frame. The result is a direction and not a point, because a pixel
  // does not fix a depth.
  return w_dir_l(l_from_p(p));
}

} // namespace ov::image::coords
