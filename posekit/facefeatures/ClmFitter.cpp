/*
 * Fits a landmark shape model to an image by matching templates generated from the model.
 * ClmFitter::fit repeats one round: warp the image into the reference frame, derive coefficients
 * and templates from it, and let a Levenberg–Marquardt minimiser move the shape and a small
 * similarity to raise the correlations. Points live in the reference frame and the transform leads
 * from the frame into it, so the two belong together. LazyResponse correlates on demand for the
 * fit, while computeCorrelation makes a whole response; both share prepareCorrelation and
 * chainResponse, so their values and coordinates agree.
 */
#include "posekit/facefeatures/ClmFitter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/primitives/CrossCorrelation.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/LevenbergMarquardt.h"

#include <boost/math/special_functions/trunc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

namespace ov_ks_fsv2::kelp {

namespace {

using ov::geom::iRect2D;
using ov::projgeom::Rotation2D;
using ov::projgeom::Similarity2D;
using ov::vector::dVector2;
using ov::vector::fVector2;
using ov::vector::iVector2;
using FloatImage = ClmFitter::FloatImage;
using Points = ClmFitter::Points;

constexpr unsigned kImagePointIterations = 5;
// Margins in reference-frame pixels on the four sides of the template. Unclipped, they allow 30 +
// 30 + 1 = 61 placements along each axis.
constexpr SearchSize kSearchSize{30, 30, 30, 30};
constexpr float kConvergenceThreshold = 1.0f;
// ClmLsq turns the shape coefficients into floats, whose spacing near 1 is about 1.2e-7, so a much
// smaller step could vanish in rounding.
constexpr double kFiniteDifferenceStep = 1e-6;

// Rounds halves up; a value no int holds throws boost::math::rounding_error.
std::int32_t roundHalfUp(double v)
{
  // Halves move the same way on both sides of zero: 2.5 becomes 3 and −2.5 becomes −2.
  return boost::math::itrunc(std::floor(v + 0.5));
}

// The bilinear value at (x, y) of a response cols x rows whose pixel (u, v) is value(u, v):
// the truncated position and the next one, each clamped into the response, weighted by the
// fractional parts, clamped to ±FLT_MAX.
template <class Value>
float interpolate(std::int32_t cols, std::int32_t rows, double x, double y, Value&& value)
{
  // The response must not be empty and the position must fit an int; ClmLsq::f checks both by
  // testing for inside first. Truncation goes towards zero, so x = −0.3 gives x0 = 0 and fx =
  // −0.3, which weights the first two pixels by 1.3 and −0.3.
  const auto x0 = static_cast<std::int32_t>(x);
  const auto y0 = static_cast<std::int32_t>(y);
  const double fx = x - x0;
  const double fy = y - y0;
  auto at = [&](std::int32_t u, std::int32_t v) {
    // At the last column x0 + 1 would lie outside; clamping repeats the border pixel instead of
    // reading past it.
    return static_cast<double>(value(std::clamp(u, 0, cols - 1), std::clamp(v, 0, rows - 1)));
  };
  const double top = (1.0 - fx) * at(x0, y0) + fx * at(x0 + 1, y0);
  const double bottom = (1.0 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1);
  const double value_xy = (1.0 - fy) * top + fy * bottom;
  // Converting a double beyond the float range is undefined, hence the clamp before the cast.
  return static_cast<float>(std::clamp(value_xy, -double{FLT_MAX}, double{FLT_MAX}));
}

// The search window of a template around its landmark, clipped to the image, and the
// template brought to the grey level and contrast of the image under it, in 8 bits.
iRect2D prepareCorrelation(const ClmFitter::ByteImage& image,
                           const TextureTemplate& texture_template, const SearchSize& search_size,
                           FloatImage& scaled, ClmFitter::ByteImage& tpl8)
{
  const FloatImage& tpl = *texture_template.image;
  const std::int64_t cx = roundHalfUp(texture_template.position[0]);
  const std::int64_t cy = roundHalfUp(texture_template.position[1]);
  const std::int64_t fx = cx - texture_template.anchor[0];
  const std::int64_t fy = cy - texture_template.anchor[1];
  // In 64 bits: a landmark far outside cannot overflow the window's corners.
  const std::int64_t x0 = std::max<std::int64_t>(fx - search_size.left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(fy - search_size.top, 0);
  // With the landmark at column 51, an anchor of 10, a template 21 wide and margins of 30, fx is
  // 41 and the window runs from 11 to 92. Its 81 columns hold 81 − 21 + 1 = 61 placements.
  const std::int64_t x1 = std::min<std::int64_t>(fx + tpl.cols() + search_size.right, image.cols());
  const std::int64_t y1 =
      std::min<std::int64_t>(fy + tpl.rows() + search_size.bottom, image.rows());
  // A landmark far to the right puts x0 beyond the image; the origin is then held at the edge and
  // the width becomes 0. After the clamp the narrowing to 32 bits loses nothing.
  const auto clampToImage = [](std::int64_t v, std::int32_t extent) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, extent));
  };
  const iRect2D window(clampToImage(x0, image.cols()), clampToImage(y0, image.rows()),
                       clampToImage(std::max(x1 - x0, std::int64_t{0}), image.cols()),
                       clampToImage(std::max(y1 - y0, std::int64_t{0}), image.rows()));

  // The grey level and contrast of the image under the template; a footprint wholly
  // outside the image has none, and the flat template then correlates as 0.
  double mean = 0.0;
  double deviation = 0.0;
  const std::int64_t ix0 = std::max<std::int64_t>(fx, 0);
  const std::int64_t iy0 = std::max<std::int64_t>(fy, 0);
  const std::int64_t ix1 = std::min<std::int64_t>(fx + tpl.cols(), image.cols());
  const std::int64_t iy1 = std::min<std::int64_t>(fy + tpl.rows(), image.rows());
  // A template partly outside the image takes its statistics from the visible part alone.
  if (ix1 > ix0 && iy1 > iy0) {
    const iRect2D footprint(static_cast<std::int32_t>(ix0), static_cast<std::int32_t>(iy0),
                            static_cast<std::int32_t>(ix1 - ix0),
                            static_cast<std::int32_t>(iy1 - iy0));
    std::tie(mean, deviation) = ov::image::ops::stats::meanStdDev(image, footprint);
  }
  // Scaling works in place, so it is done on a copy and the template itself stays unchanged.
  ov::image::ops::create::copyImageBase(tpl, scaled);
  if (!scaled.rect().isEmpty()) {
    // Multiplying comes first, or the mean would be scaled too. With mean 100 and deviation 20, a
    // template value of 1.5 becomes 130.
    ov::image::ops::arithmetic::mulC(static_cast<float>(deviation), scaled, scaled.rect(), 0);
    ov::image::ops::arithmetic::addC(static_cast<float>(mean), scaled, scaled.rect(), 0);
  }
  // Values beyond 0 to 255 are held at the limits, where a plain cast could not represent them.
  ov::image::ops::convert::detail::saturateCast(scaled, scaled.rect(), tpl8);
  return window;
}

// The response's chain: a reference-frame landmark to the placement that puts the
// template's anchor on it.
void chainResponse(const iRect2D& window, const TextureTemplate& texture_template,
                   FloatImage& response)
{
  // A response image may be reused, and transforms left from its last use would add to the new
  // one.
  response.clearImageTransformChain();
  // Placement 0 has the template's anchor at window.x() + anchor. With a window at 11 and an
  // anchor of 10, a landmark at 51 maps to placement 51 − 21 = 30.
  const dVector2 shift(-static_cast<double>(window.x() + texture_template.anchor[0]),
                       -static_cast<double>(window.y() + texture_template.anchor[1]));
  response.appendTransform(ov::image::coords::HomographyTransform(dVector2(1.0, 1.0), shift),
                           false);
}

// One patch's response as computeCorrelation makes it, correlated one tile of placements at
// a time when the fit first reads a placement of that tile. A placement's correlation
// depends only on the pixels under it, so every value is the one of the whole window; the
// fit reads only the few tiles around its landmarks.
class LazyResponse
{
public:
  // One interpolation reads 2 × 2 placements, so it touches at most four tiles.
  static constexpr std::int32_t kTile = 8;

  // Must run before at(). Only a pointer to the image is kept, so the image has to outlive the
  // reads and stay unchanged until the last of them; fit prepares again after each new warp.
  void prepare(const ClmFitter::ByteImage& image, const TextureTemplate& texture_template,
               const SearchSize& search_size)
  {
    _image = &image;
    _window = prepareCorrelation(image, texture_template, search_size, _scaled, _tpl8);
    // Sizes the response and checks the window as the whole correlation does.
    ov::image::ops::stats::detail::setCrossCorrValidNormLevelDstSizeAndTransformChain(
        image, _window, _tpl8, _tpl8.rect(), _response);
    chainResponse(_window, texture_template, _response);
    // Fails as the whole correlation would for a template it cannot take.
    int bytes = 0;
    OV_IMAGE_CHECK_STATUS(ov::image::primitives::crossCorrValidNormLevelBufferSize(
        _window.cols(), _tpl8.cols(), _tpl8.rows(), bytes));
    // Rounded up so that a partial tile at the edge counts: 61 placements make 8 tiles, the last
    // one 5 wide.
    _tiles_x = (_response.cols() + kTile - 1) / kTile;
    const std::int32_t tiles_y = (_response.rows() + kTile - 1) / kTile;
    // Clears every flag, since tiles correlated for an earlier image or template are stale.
    _done.assign(static_cast<std::size_t>(_tiles_x) * static_cast<std::size_t>(tiles_y), false);
  }

  // Use it for the size and the coordinate chain. Its pixels are meaningful only in tiles that
  // at() has already filled.
  const FloatImage& response() const noexcept { return _response; }

  /// The correlation of placement (u, v), inside the response.
  float at(std::int32_t u, std::int32_t v)
  {
    const std::int32_t tx = u / kTile;
    const std::int32_t ty = v / kTile;
    const auto tile = static_cast<std::size_t>(ty) * static_cast<std::size_t>(_tiles_x) +
                      static_cast<std::size_t>(tx);
    if (!_done[tile]) {
      correlateTile(tx * kTile, ty * kTile);
      // Marked only after the correlation returns, so a tile whose correlation throws is not taken
      // for finished.
      _done[tile] = true;
    }
    return reinterpret_cast<const float*>(_response.rowPointer(v))[u];
  }

private:
  void correlateTile(std::int32_t u0, std::int32_t v0)
  {
    const std::int32_t cols = std::min(kTile, _response.cols() - u0);
    const std::int32_t rows = std::min(kTile, _response.rows() - v0);
    // A run of n placements of a template w wide covers n + w − 1 pixels: 8 placements of a
    // 21-wide template need 28.
    const std::int32_t src_cols = cols + _tpl8.cols() - 1;
    const std::int32_t src_rows = rows + _tpl8.rows() - 1;
    int bytes = 0;
    OV_IMAGE_CHECK_STATUS(ov::image::primitives::crossCorrValidNormLevelBufferSize(
        src_cols, _tpl8.cols(), _tpl8.rows(), bytes));
    // Rounds the byte count up to whole 64-bit words, so 20 bytes take 3. The words also align the
    // buffer to 8 bytes, and keeping the vector avoids an allocation for each tile.
    _buffer.resize((static_cast<std::size_t>(bytes) + 7) / 8);
    // The source starts at the window's origin plus the tile's offset, and the values go straight
    // to their final place in the response. Neighbouring tiles read overlapping source pixels but
    // write separate placements.
    OV_IMAGE_CHECK_STATUS(ov::image::primitives::crossCorrValidNormLevel8u32f(
        _image->rowPointer(_window.y() + v0) + _window.x() + u0, _image->stepBytes(), src_cols,
        src_rows, _tpl8.rowPointer(0), _tpl8.stepBytes(), _tpl8.cols(), _tpl8.rows(),
        reinterpret_cast<float*>(_response.rowPointer(v0)) + u0, _response.stepBytes(),
        reinterpret_cast<std::uint8_t*>(_buffer.data())));
  }

  const ClmFitter::ByteImage* _image = nullptr;
  iRect2D _window;
  FloatImage _scaled;
  ClmFitter::ByteImage _tpl8;
  FloatImage _response;
  std::int32_t _tiles_x = 0;
  std::vector<bool> _done;
  std::vector<std::uint64_t> _buffer;
};

// Residuals of the fit: one per landmark, 1 minus its interpolated response (2 outside its
// response), then b_j² · sqrt(regularisation weight) per shape coefficient, so that the
// squared cost carries the weight times b_j⁴. Parameters: the normalised shape coefficients,
// then scale, angle, tx, ty of the similarity applied to the reference-frame shape.
class ClmLsq final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  // Model and responses are held by reference and must outlive this object. With 60 landmarks and
  // 10 shape coefficients there are 14 parameters and 70 residuals.
  ClmLsq(const LinearShapeTextureModel& model, std::vector<LazyResponse>& responses,
         unsigned n_shape)
      : LeastSquaresFunction<double>(n_shape + 4,
                                     static_cast<std::uint32_t>(responses.size()) + n_shape),
        _model(model), _responses(responses), _n_shape(n_shape),
        _w(static_cast<float>(std::sqrt(model.regularisationWeight())))
  {
  }

  // The similarity acts about the origin of the reference frame, not the centre of the shape: a
  // scale of 1.01 alone moves a landmark at x = 100 by 1 pixel. Evaluation also fills response
  // tiles, so calls on the same responses must not run at the same time.
  void f(const double* x, double* residuals) override
  {
    std::vector<float> b(x, x + _n_shape);
    Points shape;
    _model.computeShapeFromNormalisedWeights(b, shape);
    _model.toReferenceFrame(shape);
    const Similarity2D similarity(x[_n_shape], Rotation2D(x[_n_shape + 1]),
                                  dVector2(x[_n_shape + 2], x[_n_shape + 3]));
    for (std::size_t i = 0; i < _responses.size(); ++i) {
      LazyResponse& lazy = _responses[i];
      const FloatImage& response = lazy.response();
      const dVector2 q = similarity.transformPoint(dVector2(shape[i][0], shape[i][1]));
      const dVector2 p = response.p_from_l(q);
      // Tests the nearest placement, so positions from −0.5 up to but not including cols − 0.5
      // count as inside. An empty response has no inside, which keeps interpolate from being
      // called on it.
      const double rx = std::floor(p.x() + 0.5);
      const double ry = std::floor(p.y() + 0.5);
      // Written so that NaN lands outside.
      const bool inside = rx >= 0.0 && rx < response.cols() && ry >= 0.0 && ry < response.rows();
      // A correlation of 1 costs 0, a correlation of 0 costs 1 and −1 costs 2, so a landmark
      // outside is charged like the worst match.
      residuals[i] = inside ? 1.0 - interpolate(response.cols(), response.rows(), p.x(), p.y(),
                                                [&lazy](std::int32_t u, std::int32_t v) {
                                                  return lazy.at(u, v);
                                                })
                            : 2.0;
    }
    // A coefficient of 2 gives 4 · sqrt(weight), a squared cost of 16 times the weight, against 1
    // times for a coefficient of 1.
    for (unsigned j = 0; j < _n_shape; ++j)
      residuals[_responses.size() + j] = static_cast<double>(b[j] * b[j]) * _w;
  }

private:
  const LinearShapeTextureModel& _model;
  std::vector<LazyResponse>& _responses;
  unsigned _n_shape;
  float _w;
};

// The second call works in place on the shape that the first one writes, so their order is fixed.
void toReference(const LinearShapeTextureModel& model, const ClmFitter::Coefficients& b,
                 Points& points)
{
  model.computeShapeFromNormalisedWeights(b, points);
  model.toReferenceFrame(points);
}

} // namespace

// The model is shared and must not be null, as fit dereferences it without a check.
ClmFitter::ClmFitter(std::shared_ptr<const LinearShapeTextureModel> model)
    : _model(std::move(model)), _settings{DBL_EPSILON, DBL_EPSILON, 0.5, 0.5}
{
}

// Two conditions must hold: no point moved farther than the threshold, and the root mean square
// movement is below it. With threshold 1 and four points, a single move of 1.0 gives 0.5 and
// passes, while a single move of 1.1 fails at once.
bool ClmFitter::converged(const Points& points, const Points& refined_points, float threshold)
{
  OV_PRECONDITION(points.size() == refined_points.size());
  // Without points there is no evidence of convergence, and the mean below would divide by zero.
  if (points.empty())
    return false;
  const float limit = threshold * threshold;
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float dx = points[i][0] - refined_points[i][0];
    const float dy = points[i][1] - refined_points[i][1];
    const float d2 = dx * dx + dy * dy;
    // Negated so that a NaN distance also counts as not converged.
    if (!(d2 <= limit))
      return false;
    sum += d2;
  }
  return std::sqrt(sum / static_cast<double>(points.size())) < threshold;
}

void ClmFitter::computeCorrelations(const ByteImage& image,
                                    const std::vector<TextureTemplate>& texture_templates,
                                    const std::vector<SearchSize>& search_sizes,
                                    std::vector<std::shared_ptr<FloatImage>>& responses)
{
  OV_PRECONDITION(texture_templates.size() == search_sizes.size());
  responses.resize(texture_templates.size());
  for (std::size_t i = 0; i < texture_templates.size(); ++i) {
    // Images already in the list are written over, so anyone who shares those pointers sees the
    // new responses.
    if (!responses[i])
      responses[i] = std::make_shared<FloatImage>();
    computeCorrelation(image, texture_templates[i], search_sizes[i], *responses[i]);
  }
}

void ClmFitter::computeCorrelation(const ByteImage& image, const TextureTemplate& texture_template,
                                   const SearchSize& search_size, FloatImage& response)
{
  FloatImage scaled;
  ByteImage tpl8;
  const iRect2D window = prepareCorrelation(image, texture_template, search_size, scaled, tpl8);
  ov::image::ops::stats::crossCorrValidNormLevel(image, window, tpl8, tpl8.rect(), response);
  // Comes last because it replaces the chain the response has by then.
  chainResponse(window, texture_template, response);
}

// Picks the pyramid level whose halvings come nearest to the scale: 0.25 gives 2, 0.7 gives 1 and
// 0.75 gives 0. Enlargements and a NaN scale use level 0; a scale of 0 has an infinite logarithm,
// so the rounding throws.
iVector2 ClmFitter::warpLevel(double scale)
{
  if (!(scale < 1.0))
    return iVector2(0, 0);
  const std::int32_t level = roundHalfUp(std::fabs(std::log2(scale)));
  return iVector2(level, level);
}

void ClmFitter::warpToReferenceFrame(const ov::image::ImagePyramid& pyramid,
                                     const Similarity2D& transform, const iVector2& size,
                                     ByteImage& out)
{
  // The transform leads from frame to reference, so a scale below 1 shrinks the image, and a
  // coarser level keeps the warp from skipping source pixels.
  const iVector2 level = warpLevel(transform.scale());
  const auto source = pyramid.imageY800(iVector2(0, 0));
  const auto image = pyramid.imageY800(level);
  // Frame pixels to level pixels, through the lens end both chains share.
  auto toLevel = [&](const dVector2& p) { return image->p_from_l(source->l_from_p(p)); };
  // The images of the origin and of the two unit steps determine an affine map; this relies on the
  // chains of the two levels differing by no more than that.
  const dVector2 o = toLevel(dVector2(0.0, 0.0));
  const dVector2 ex = toLevel(dVector2(1.0, 0.0)) - o;
  const dVector2 ey = toLevel(dVector2(0.0, 1.0)) - o;
  const ov::matrix::dMatrix3x3 level_from_frame(ex.x(), ey.x(), o.x(), ex.y(), ey.y(), o.y(), 0.0,
                                                0.0, 1.0);
  // The warp is given the map from output pixels back to source pixels, hence the inverse of the
  // transform.
  const ov::matrix::dMatrix3x3 frame_from_reference = inverse(transform).homogeneousMatrix();
  ov::matrix::dMatrix3x3 level_from_reference;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) {
      // In the product the right factor acts first: reference to frame, then frame to level.
      double sum = 0.0;
      for (unsigned k = 0; k < 3; ++k)
        sum += level_from_frame(r, k) * frame_from_reference(k, c);
      level_from_reference(r, c) = sum;
    }
  out.resize(size);
  // The warp leaves pixels outside the frame as they were; a reused image must not keep
  // an earlier iteration's pixels there.
  if (!out.rect().isEmpty())
    ov::image::ops::create::set<ov::image::GRAY_8U>(0, out);
  ov::image::ops::geom::warpAffine(*image, level_from_reference, out,
                                   ov::image::ops::INTERPOLATION_LINEAR);
}

// points0 must be given in the reference frame that transform0 leads to, and the results are
// paired the same way. The loop body runs once even when max_iterations is 0.
void ClmFitter::fit(Coefficients& coefficients, const ov::image::ImagePyramid& pyramid,
                    const Points& points0, const Similarity2D& transform0, unsigned max_iterations,
                    Points& points, Similarity2D& transform) const
{
  const LinearShapeTextureModel& model = *_model;
  const ShapeTextureParameters& param = model.parameters();
  const auto n_patches = static_cast<std::size_t>(param.n_patches);
  const unsigned n_shape = model.numberOfShapeCoefficients();
  points = points0;
  transform = transform0;

  std::vector<TextureTemplate> templates(n_patches);
  const std::vector<SearchSize> search_sizes(n_patches, kSearchSize);
  std::vector<LazyResponse> responses(n_patches);
  ByteImage reference(param.reference_size);
  // The bounds follow the parameter order of ClmLsq: shape coefficients, scale, angle, tx, ty. The
  // start values and the code that reads the result below rely on the same order. The limits on
  // the similarity hold for one round, so larger movements can build up over several.
  std::vector<double> lower(n_shape, -_shape_limit);
  std::vector<double> upper(n_shape, _shape_limit);
  lower.insert(lower.end(), {1.0 - _settings.scale_tolerance, -_settings.rotation_tolerance,
                             -_settings.translation_limit_x, -_settings.translation_limit_y});
  upper.insert(upper.end(), {1.0 + _settings.scale_tolerance, _settings.rotation_tolerance,
                             _settings.translation_limit_x, _settings.translation_limit_y});
  coefficients = Coefficients(model.numberOfCombinedCoefficients());
  coefficients.fill(0.0f);

  unsigned i = 0;
  bool done = false;
  do {
    // Kept for the convergence test, because points is overwritten later in the round.
    const Points previous = points;
    warpToReferenceFrame(pyramid, transform, param.reference_size, reference);
    coefficients = model.combinedCoefficients(reference, points);
    model.generatePlausibleTemplates(coefficients, templates);
    for (std::size_t k = 0; k < n_patches; ++k)
      responses[k].prepare(reference, templates[k], search_sizes[k]);
    Coefficients b = model.normalisedShapeCoefficients(coefficients);

    // Each round starts from the sampled shape and a similarity of scale 1 without rotation or
    // shift, since earlier movements are already part of transform.
    std::vector<double> parameters(b.begin(), b.end());
    parameters.insert(parameters.end(), {1.0, 0.0, 0.0, 0.0});
    ClmLsq lsq(model, responses, n_shape);
    ov::optimization::LevenbergMarquardt<double> minimiser(lsq);
    ov::optimization::LevenbergMarquardt<double>::Settings settings(lsq);
    settings.epsfcn = kFiniteDifferenceStep;
    minimiser.setSettings(settings);
    Similarity2D delta;
    // If the minimiser fails, b and delta keep their start values, and the points become the
    // model's shape for the sampled coefficients.
    if (minimiser.minimize(lower, upper, parameters)) {
      for (unsigned j = 0; j < n_shape; ++j)
        b[j] = static_cast<float>(parameters[j]);
      delta = Similarity2D(parameters[n_shape], Rotation2D(parameters[n_shape + 1]),
                           dVector2(parameters[n_shape + 2], parameters[n_shape + 3]));
    }
    // The points leave delta out, as it goes into the transform instead. If delta shifts by +2 in
    // x, a landmark at 50 matches the picture at 52, and the updated transform brings that picture
    // to 50.
    toReference(model, b, points);
    done = converged(previous, points, kConvergenceThreshold);
    // The landmarks fit best at delta(points) in the present reference frame: the next
    // frame-to-reference transform undoes delta, so that they appear at the points.
    transform = compose(inverse(delta), transform);
    ++i;
  } while (!done && i < max_iterations);

  // Samples the coefficients once more at the final points and rebuilds the points from them, so
  // that the two results agree.
  coefficients = model.combinedCoefficients(reference, points);
  toReference(model, model.normalisedShapeCoefficients(coefficients), points);
}

// The start points are pixels of the full-size frame, in the order of the model's landmarks. They
// are carried into the reference frame, refined there, and carried back.
void ClmFitter::fitFromImagePoints(const ov::image::ImagePyramid& pyramid,
                                   const std::vector<dVector2>& start_points,
                                   std::vector<dVector2>& result) const
{
  Points mean = _model->shapeModel().mean();
  _model->toReferenceFrame(mean);
  std::vector<dVector2> mean_points;
  for (const fVector2& p : mean)
    mean_points.emplace_back(p[0], p[1]);
  Similarity2D start;
  // When no similarity can be computed, the caller gets its own points back unrefined.
  if (!ov::projgeom::computeSimilarity2D(start_points, mean_points, start)) {
    result = start_points;
    return;
  }
  Points reference_points;
  for (const dVector2& p : start_points) {
    // The fit starts from the caller's own shape, aligned to the mean shape but not replaced by
    // it.
    const dVector2 q = start.transformPoint(p);
    reference_points.emplace_back(static_cast<float>(q.x()), static_cast<float>(q.y()));
  }
  Coefficients coefficients;
  Points refined;
  Similarity2D transform;
  fit(coefficients, pyramid, reference_points, start, kImagePointIterations, refined, transform);
  // Uses the transform that the fit returns, not start: it contains the correction of every round,
  // and the refined points are relative to it.
  const Similarity2D back = inverse(transform);
  std::vector<dVector2> out;
  out.reserve(refined.size());
  for (const fVector2& p : refined)
    out.push_back(back.transformPoint(dVector2(p[0], p[1])));
  // Assigned only at the end, so result stays as it was if the fit throws.
  result = std::move(out);
}

} // namespace ov_ks_fsv2::kelp
