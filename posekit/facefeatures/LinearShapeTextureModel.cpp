/*
 * Loads the joint shape and texture model of one facial feature and converts between landmark
 * points, image patches and combined coefficients. load has to succeed first: it fills the
 * matrices, weights and patch geometry that the const methods share and leave unchanged. In one
 * direction, combinedCoefficients projects points onto the shape bases, cuts patches at the
 * rebuilt points and projects both coefficient sets onto the combined modes. In the other,
 * generatePlausibleTemplates splits combined coefficients into shape and texture parts, limits
 * them and builds templates. Shape projection works in the model frame, patch cutting and
 * templates in the reference frame.
 */
#include "posekit/facefeatures/LinearShapeTextureModel.h"

#include "posekit/facefeatures/detail/ModelStreamRefusal.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/image/ops/Create.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <cmath>

namespace ov_ks_fsv2::kelp {

namespace {

using ov::vector::fVector2;
using ov::vector::iVector2;
using Coefficients = LinearShapeTextureModel::Coefficients;

constexpr quint32 kModelVersion = 1;
// Plausible templates keep each mode within these many standard deviations.
constexpr float kShapeClamp = 2.5f;
constexpr float kTextureClamp = 2.0f;
// Patch corners beyond this cannot be the corner of a block inside any image.
constexpr float kCornerLimit = 1.0e9f;

// Values from 2^31 upwards come out negative: 0xFFFFFFFF becomes -1. The model reader relies on
// this to refuse a patch count that no int can hold.
std::int32_t loadInt(QDataStream& stream)
{
  quint32 value = 0;
  ov::io::load(stream, value);
  return static_cast<std::int32_t>(value);
}

// The first count values of b (all of them when count exceeds them), with zeros after.
Coefficients padded(const Coefficients& b, unsigned count)
{
  Coefficients out(count);
  // The zeros have to go in before the copy, which writes only the first min(count, b.size())
  // entries. With count 5 and three values in b, entries 3 and 4 stay 0.
  out.fill(0.0f);
  std::copy_n(b.data(), std::min(count, b.size()), out.data());
  return out;
}

// rows of m times c; c may be shorter than m's columns (zeros after).
Coefficients times(const ov::matrix::fMatrix& m, const Coefficients& c)
{
  Coefficients out(m.rows());
  for (unsigned i = 0; i < m.rows(); ++i) {
    float sum = 0.0f;
    // The bound is c.size(), not m.cols(), which gives the same sum as padding c with zeros. Three
    // coefficients against ten columns use columns 0 to 2 only. A c longer than the row would
    // index past it, so callers keep c.size() within m.cols().
    for (unsigned j = 0; j < c.size(); ++j)
      sum += m(i, j) * c[j];
    out[i] = sum;
  }
  return out;
}

// Copies count whole rows starting at first: rowsOf(m, 4, 6) puts rows 4 to 9 of m into rows 0 to
// 5 of a new matrix with the same columns. The caller keeps first + count within m.rows().
std::shared_ptr<ov::matrix::fMatrix> rowsOf(const ov::matrix::fMatrix& m, unsigned first,
                                            unsigned count)
{
  auto part = std::make_shared<ov::matrix::fMatrix>(count, m.cols());
  for (unsigned i = 0; i < count; ++i)
    for (unsigned j = 0; j < m.cols(); ++j)
      (*part)(i, j) = m(first + i, j);
  return part;
}

} // namespace

// The precondition concerns the object passed in, before anything is read; a default-constructed
// one meets it with 0 patches. The n_patches and the patch count read here are separate values in
// the stream and are not compared here, but in the model reader.
void load(QDataStream& stream, ShapeTextureParameters& shape_texture_param)
{
  // The comparison of the int count with the size is meant: a negative count fails it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  OV_PRECONDITION(shape_texture_param.n_patches == shape_texture_param.patches.size());
#pragma GCC diagnostic pop
  shape_texture_param.n_patches = loadInt(stream);
  quint32 count = 0;
  ov::io::load(stream, count);
  // Each patch is four 32-bit integers, so 16 bytes: a count of 10 needs 160 bytes to be left.
  ov::io::detail::requireStreamHolds(stream, count, 16);
  shape_texture_param.patches.clear();
  for (quint32 i = 0; i < count; ++i) {
    TexturePatch patch;
    patch.size[0] = loadInt(stream);
    patch.size[1] = loadInt(stream);
    patch.anchor[0] = loadInt(stream);
    patch.anchor[1] = loadInt(stream);
    shape_texture_param.patches.push_back(patch);
  }
  ov::io::load(stream, shape_texture_param.reference_scale);
  shape_texture_param.reference_size[0] = loadInt(stream);
  shape_texture_param.reference_size[1] = loadInt(stream);
  ov::io::load(stream, shape_texture_param.reference_centre[0]);
  ov::io::load(stream, shape_texture_param.reference_centre[1]);
}

void LinearShapeTextureModel::inputFromStream(QDataStream& stream)
{
  load(stream, *this);
}

// Everything is read into locals and checked first, and the model's members are assigned only
// after the last read, so a refused stream changes none of them. The order of the reads is the
// stream format itself and cannot be rearranged.
void load(QDataStream& stream, LinearShapeTextureModel& model)
{
  auto refuse = [&stream] { detail::refuseStreamData(stream, OV_SOURCE_LOCATION()); };
  quint32 version = 0;
  ov::io::load(stream, version);
  if (version != kModelVersion)
    refuse();

  ShapeTextureParameters param;
  load(stream, param);
  // The sign is tested before the cast, since a negative count would turn into a huge size. From
  // here on n_patches and patches.size() are equal, which the methods that index patches by
  // landmark depend on.
  if (param.n_patches < 0 || static_cast<std::size_t>(param.n_patches) != param.patches.size())
    refuse();
  const auto n_patches = static_cast<std::size_t>(param.n_patches);

  // These say how many leading bases the combined model uses, and may be lower than the number
  // stored. With 10 shape bases and n_shape 6, only the first 6 take part in the projection.
  quint32 n_shape = 0;
  quint32 n_texture = 0;
  ov::io::load(stream, n_shape);
  ov::io::load(stream, n_texture);

  // The fit divides by every one of the n_shape weights.
  bool has_weights = false;
  ov::io::load(stream, has_weights);
  if (!has_weights)
    refuse();
  std::vector<float> weights;
  ov::io::load(stream, weights);
  if (weights.size() != n_shape)
    refuse();

  float regularisation_weight = 0.0f;
  ov::io::load(stream, regularisation_weight);

  LinearShapeModel2Df shape_model;
  load(stream, shape_model);
  // One shape point per patch lets a landmark index address both. The limit on n_shape keeps later
  // indexing within the bases and their variances.
  if (shape_model.numberOfPoints() != n_patches || n_shape > shape_model.numberOfBases())
    refuse();

  LinearTextureModel texture_model;
  load(stream, texture_model);
  if (texture_model.numberOfPatches() != n_patches || n_texture > texture_model.numberOfBases())
    refuse();
  // The patches cut from a frame are projected onto the texture images.
  for (std::size_t i = 0; i < n_patches; ++i)
    if (texture_model.meanImage(static_cast<unsigned>(i)).size() != param.patches[i].size)
      refuse();

  quint32 n_combined = 0;
  ov::io::load(stream, n_combined);
  quint32 rows = 0;
  quint32 cols = 0;
  ov::io::load(stream, rows);
  ov::io::load(stream, cols);
  // The combined modes are a basis of the stacked shape and texture coefficients.
  if (std::uint64_t{rows} != std::uint64_t{n_shape} + n_texture || cols != n_combined ||
      n_combined > rows)
    refuse();
  // The product needs 64 bits: 65536 rows by 65536 columns is 2^32 entries, which would wrap to 0
  // in 32 bits and pass the size check.
  const std::uint64_t entries = std::uint64_t{rows} * cols;
  ov::io::detail::requireStreamHolds(stream, entries, ov::io::detail::storedSize<float>(stream));
  // Grown as the values arrive: on a device that cannot tell its size the counts above are
  // bounded only by the bases read, not by what the stream still holds.
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(
      ov::io::detail::remainingBytes(stream) >= 0
          ? entries
          : std::min<std::uint64_t>(entries, ov::io::detail::kVectorLoadChunk)));
  for (std::uint64_t k = 0; k < entries; ++k) {
    float value = 0.0f;
    ov::io::load(stream, value);
    values.push_back(value);
  }
  ov::matrix::fMatrix combined(rows, cols);
  std::copy(values.begin(), values.end(), combined.data());

  std::vector<float> combined_variances;
  ov::io::load(stream, combined_variances);

  model._shape_texture_param = std::move(param);
  model._shape_model = std::move(shape_model);
  model._texture_model = std::move(texture_model);
  model._n_shape = n_shape;
  model._n_texture = n_texture;
  model._n_combined = n_combined;
  // Both parts keep all n_combined columns, so one coefficient vector fits either of them. Shape
  // rows come first, the order in which combinedCoefficients stacks its input.
  model._ps = rowsOf(combined, 0, n_shape);
  model._pt = rowsOf(combined, n_shape, n_texture);
  model._q_transposed = std::make_shared<ov::matrix::fMatrix>(combined, ov::matrix::transposed);
  model._combined_variances = std::move(combined_variances);
  model._shape_weights = Coefficients(n_shape);
  model._inverse_shape_weights = Coefficients(n_shape);
  for (quint32 i = 0; i < n_shape; ++i) {
    model._shape_weights[i] = weights[i];
    model._inverse_shape_weights[i] = 1.0f / weights[i];
  }
  model._regularisation_weight = regularisation_weight;
}

void LinearShapeTextureModel::toReferenceFrame(Points& points) const
{
  const float s = _shape_texture_param.reference_scale;
  const fVector2& c = _shape_texture_param.reference_centre;
  for (fVector2& p : points)
    p = fVector2(s * p[0] + c[0], s * p[1] + c[1]);
}

// The result is built in a separate vector and moved at the end, so in and out may be the same
// object.
void LinearShapeTextureModel::toModelFrame(const Points& in, Points& out) const
{
  const float s = _shape_texture_param.reference_scale;
  const fVector2& c = _shape_texture_param.reference_centre;
  Points result;
  result.reserve(in.size());
  for (const fVector2& p : in)
    result.emplace_back((p[0] - c[0]) / s, (p[1] - c[1]) / s);
  out = std::move(result);
}

// Undoes the shape weighting after the matrix product: a row sum of 3 with weight 1.5 gives 2. The
// result has n_shape values, one per stored inverse weight. Needs a loaded model, since _ps is set
// only by load.
Coefficients LinearShapeTextureModel::shapeCoefficients(const Coefficients& combined_coeff) const
{
  OV_PRECONDITION(combined_coeff.size() <= static_cast<unsigned int>(_ps->cols()));
  Coefficients b = times(*_ps, combined_coeff);
  for (unsigned i = 0; i < b.size(); ++i)
    b[i] *= _inverse_shape_weights[i];
  return b;
}

Coefficients LinearShapeTextureModel::textureCoefficients(const Coefficients& combined_coeff) const
{
  // Checking against _ps is enough for _pt too, as load cuts both from one matrix with the same
  // columns.
  OV_PRECONDITION(combined_coeff.size() <= static_cast<unsigned int>(_ps->cols()));
  return times(*_pt, combined_coeff);
}

// With variance 4 the deviation is 2, so a value of 3 becomes 1.5 when dividing and 6 when
// multiplying. b may be shorter than variances, as happens when the model uses only its leading
// bases.
Coefficients LinearShapeTextureModel::scaleByDeviations(const Coefficients& b,
                                                        const std::vector<float>& variances,
                                                        bool divide) const
{
  OV_PRECONDITION(b.size() <= variances.size());
  Coefficients out(b);
  for (unsigned i = 0; i < out.size(); ++i) {
    const float deviation = std::sqrt(variances[i]);
    out[i] = divide ? out[i] / deviation : out[i] * deviation;
  }
  return out;
}

Coefficients LinearShapeTextureModel::normaliseShapeCoefficients(const Coefficients& b) const
{
  return scaleByDeviations(b, _shape_model.variances(), true);
}
Coefficients LinearShapeTextureModel::unnormaliseShapeCoefficients(const Coefficients& b) const
{
  return scaleByDeviations(b, _shape_model.variances(), false);
}
Coefficients LinearShapeTextureModel::normaliseTextureCoefficients(const Coefficients& b) const
{
  return scaleByDeviations(b, _texture_model.variances(), true);
}
Coefficients LinearShapeTextureModel::unnormaliseTextureCoefficients(const Coefficients& b) const
{
  return scaleByDeviations(b, _texture_model.variances(), false);
}

Coefficients
LinearShapeTextureModel::normalisedShapeCoefficients(const Coefficients& combined_coeff) const
{
  return normaliseShapeCoefficients(shapeCoefficients(combined_coeff));
}

void LinearShapeTextureModel::computeShapeFromNormalisedWeights(const Coefficients& b,
                                                                Points& shape) const
{
  _shape_model.computeShapeFromNormalisedWeights(b, shape);
}

void LinearShapeTextureModel::computeShapeFromNormalisedWeights(const std::vector<float>& b,
                                                                Points& shape) const
{
  _shape_model.computeShapeFromNormalisedWeights(b, shape);
}

void LinearShapeTextureModel::generateTemplates(const Points& n_points,
                                                const LinearTextureModel::FloatTexture& texture,
                                                std::vector<TextureTemplate>& templates) const
{
  const auto num_texture_patches = static_cast<std::size_t>(_shape_texture_param.n_patches);
  // Both checks come before the resize, so a failed one leaves templates as it was.
  OV_PRECONDITION(n_points.size() == texture.size());
  OV_PRECONDITION(n_points.size() == num_texture_patches);
  templates.resize(num_texture_patches);
  for (std::size_t i = 0; i < num_texture_patches; ++i) {
    templates[i].position = n_points[i];
    templates[i].anchor = _shape_texture_param.patches[i].anchor;
    templates[i].image = texture[i];
  }
}

void LinearShapeTextureModel::generateTemplatesFromCoefficients(
    const Coefficients& b_s, const Coefficients& b_t, std::vector<TextureTemplate>& templates) const
{
  Points shape;
  _shape_model.computeShape(b_s, shape);
  // computeShape yields model-frame points, while generateTemplates stores positions as given, so
  // the conversion has to happen in between.
  toReferenceFrame(shape);
  LinearTextureModel::FloatTexture texture;
  _texture_model.computeTexture(b_t, texture);
  generateTemplates(shape, texture, templates);
}

void LinearShapeTextureModel::generatePlausibleTemplates(
    const Coefficients& combined_coeff, std::vector<TextureTemplate>& templates) const
{
  // This has to precede padded, which would silently drop the surplus values of a longer vector.
  OV_PRECONDITION(combined_coeff.size() <= static_cast<unsigned int>(_ps->cols()));
  const Coefficients c = padded(combined_coeff, _n_combined);
  Coefficients b_s = normaliseShapeCoefficients(shapeCoefficients(c));
  Coefficients b_t = normaliseTextureCoefficients(textureCoefficients(c));
  // The limits apply to coefficients in standard deviations, hence the normalising before and the
  // unnormalising after. For a shape coefficient of 7 with variance 4: 7 / 2 = 3.5, clamped to
  // 2.5, and back to 5.
  for (float& v : b_s)
    v = std::clamp(v, -kShapeClamp, kShapeClamp);
  for (float& v : b_t)
    v = std::clamp(v, -kTextureClamp, kTextureClamp);
  generateTemplatesFromCoefficients(unnormaliseShapeCoefficients(b_s),
                                    unnormaliseTextureCoefficients(b_t), templates);
}

void LinearShapeTextureModel::extractTexture(const ByteImage& image, const Points& n_points,
                                             LinearTextureModel::ByteTexture& patches) const
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  OV_PRECONDITION(n_points.size() == _shape_texture_param.n_patches);
#pragma GCC diagnostic pop
  patches.resize(n_points.size());
  for (std::size_t i = 0; i < n_points.size(); ++i) {
    const TexturePatch& patch = _shape_texture_param.patches[i];
    // Images already in patches are reused and overwritten; only empty slots get a new one. A
    // caller that still shares an image from an earlier call will see its pixels change.
    if (!patches[i])
      patches[i] = std::make_shared<ByteImage>();
    ByteImage& out = *patches[i];
    // Rounding comes before the anchor is subtracted. With anchor 8, a coordinate of 50.5 rounds
    // to 50 and gives corner 42, while 51.5 rounds to 52 and gives 44.
    const float x = static_cast<float>(ov::math::roundHalfEven(n_points[i][0])) -
                    static_cast<float>(patch.anchor[0]);
    const float y = static_cast<float>(ov::math::roundHalfEven(n_points[i][1])) -
                    static_cast<float>(patch.anchor[1]);
    // A corner that no int can hold (or no number at all) lies outside every image.
    const bool representable = std::abs(x) < kCornerLimit && std::abs(y) < kCornerLimit;
    // Converting a float outside the int range is undefined, so the casts run only for corners
    // below the limit, which fits in 32 bits. The zeros merely fill the rectangle, as the test
    // below rejects an unrepresentable corner whatever the block.
    const ov::geom::iRect2D block(representable ? static_cast<std::int32_t>(x) : 0,
                                  representable ? static_cast<std::int32_t>(y) : 0, patch.size[0],
                                  patch.size[1]);
    if (representable && image.rect().contains(block)) {
      ov::image::ops::create::copy(image, block, out);
      out.clearImageTransformChain();
    } else {
      // A reused image may have another size and old pixels, so it is both resized and zeroed.
      out.resize(patch.size);
      out.clearImageTransformChain();
      ov::image::ops::create::set<ov::image::GRAY_8U>(0, out);
    }
  }
}

Coefficients LinearShapeTextureModel::combinedCoefficients(const ByteImage& image,
                                                           const Points& points) const
{
  Points model_points;
  toModelFrame(points, model_points);
  // computeCoefficients takes 0 for all bases; a model that uses none gets none.
  Coefficients b_s;
  if (_n_shape > 0)
    b_s = _shape_model.computeCoefficients(model_points, _n_shape);
  Points reconstructed;
  _shape_model.computeShape(b_s, reconstructed);
  toReferenceFrame(reconstructed);
  // The weights go on only after the reconstruction above, because computeShape expects plain
  // coefficients. Weighting earlier would move the points at which the patches are cut.
  for (unsigned i = 0; i < b_s.size(); ++i)
    b_s[i] *= _shape_weights[i];

  LinearTextureModel::ByteTexture patches;
  extractTexture(image, reconstructed, patches);
  Coefficients b_t;
  if (_n_texture > 0)
    b_t = _texture_model.computeCoefficients(patches, _n_texture);

  // The layout must match the rows of the combined matrix. With n_shape 4 and n_texture 6, shape
  // fills entries 0 to 3 and texture 4 to 9, and the transpose has 10 columns to match.
  Coefficients stacked(_n_shape + _n_texture);
  std::copy_n(b_s.data(), b_s.size(), stacked.data());
  std::copy_n(b_t.data(), b_t.size(), stacked.data() + _n_shape);
  return times(*_q_transposed, stacked);
}

} // namespace ov_ks_fsv2::kelp
