/*
 * Trains a combined model of shape and image patches from point sets and their frames. The
 * constructor needs all point sets at once: it trains the shape model and loads it into a
 * `cutter`. `addFrame` then takes one frame per sample, in any order, and keeps that sample's
 * shape coefficients and normalised patches in `Impl`. `finish` needs a frame for each sample; it
 * finds the texture components, joins both kinds of coefficients under a weight and reduces them
 * once more. Models are read back through the library's loader on the way, so training works on
 * what a reader gets.
 */
#include "ClmModelTraining.h"

#include "posekit/facefeatures/ClmFitter.h"
#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/facefeatures/LinearTextureModel.h"
#include "posekit/image/ops/Normalize.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <cmath>
#include <string>

namespace posekit::clmtrain {

namespace kelp = ov_ks_fsv2::kelp;

namespace {

using ByteImage = ov::image::Image<ov::image::GRAY_8U>;
using FloatImage = ov::image::Image<ov::image::GRAY_32F>;
using kelp::LinearShapeTextureModel;

// Reads a stream written here as the searchers read it (stream version 11).
template <class Model> void readBack(const QByteArray& bytes, Model& model)
{
  QDataStream in(bytes);
  // Must come before the load. From Qt 4.6 on, a stream reads a float at its floating-point
  // precision setting, double by default; in this older version a float takes 4 bytes.
  in.setVersion(QDataStream::Qt_4_5);
  kelp::load(in, model);
}

std::vector<clmstream::Point> floatPoints(const PointSet& points)
{
  std::vector<clmstream::Point> out;
  out.reserve(points.size());
  for (const PointD& p : points)
    out.push_back({static_cast<float>(p[0]), static_cast<float>(p[1])});
  return out;
}

// The patch-sized images of one joined texture vector.
clmstream::Texture textureOf(const std::vector<double>& values, const ClmGeometry& g,
                             std::size_t patches)
{
  // Patch p owns the values p × size up to (p + 1) × size, row by row: with 10 x 10 patches, patch
  // 1 takes 100 to 199. `values` must hold at least patches × size numbers.
  const std::size_t size = static_cast<std::size_t>(g.patch_cols * g.patch_rows);
  clmstream::Texture texture(patches);
  for (std::size_t p = 0; p < patches; ++p) {
    texture[p].cols = g.patch_cols;
    texture[p].rows = g.patch_rows;
    texture[p].values.assign(values.begin() + static_cast<std::ptrdiff_t>(p * size),
                             values.begin() + static_cast<std::ptrdiff_t>((p + 1) * size));
  }
  return texture;
}

// Every field of the model that the geometry and the shape fix.
clmstream::ClmModel modelFrame(const ClmGeometry& g, const ShapeModelContent& shape)
{
  // Used for both the cutter and the final model, so that patches are cut with the same geometry
  // the result carries. Texture, weights and combined part are left to the caller.
  clmstream::ClmModel m;
  m.n_patches = static_cast<int>(shape.mean.size());
  m.patch_cols = g.patch_cols;
  m.patch_rows = g.patch_rows;
  m.anchor_x = g.anchor_x;
  m.anchor_y = g.anchor_y;
  m.reference_scale = g.reference_scale;
  m.reference_cols = g.reference_cols;
  m.reference_rows = g.reference_rows;
  m.centre_x = g.centre_x;
  m.centre_y = g.centre_y;
  m.shape_mean = floatPoints(shape.mean);
  for (const PointSet& basis : shape.bases)
    m.shape_bases.push_back(floatPoints(basis));
  for (double v : shape.variances)
    m.shape_variances.push_back(static_cast<float>(v));
  m.n_shape = static_cast<int>(shape.bases.size());
  return m;
}

} // namespace

// With scale 95 and centre (75, 60), the frame positions (-0.32, 0) and (0.32, 0) fall on x = 75 -
// 30.4 = 44.6 and 75 + 30.4 = 105.4 at y = 60, in the middle of the 150 x 120 reference image.
// Fields not set here keep the defaults of `ClmGeometry`.
ClmGeometry lipsClmGeometry()
{
  ClmGeometry g;
  g.frame = {0, 1, {-0.32, 0.0}, {0.32, 0.0}};
  g.reference_scale = 95.0f;
  g.reference_cols = 150;
  g.reference_rows = 120;
  g.centre_x = 75.0f;
  g.centre_y = 60.0f;
  return g;
}

// Only the anchor positions differ from the defaults of `ClmGeometry`.
ClmGeometry eyebrowClmGeometry()
{
  ClmGeometry g;
  g.frame = {0, 1, {-0.25, 0.0}, {0.25, 0.0}};
  return g;
}

// State shared by the calls. `points`, `shape_coefficients`, `textures` and `added` are all
// indexed by sample and have the same length.
struct ClmTrainer::Impl
{
  ClmGeometry geometry;
  ClmTrainingParams params;
  std::vector<PointSet> points;
  ShapeModelContent shape;
  /// The shape model with an empty texture, read back as the fitter reads it: it cuts the
  /// patches.
  LinearShapeTextureModel cutter;
  // Length of one joined texture vector: number of patches × patch columns × patch rows.
  std::size_t texture_size = 0;
  /// Per sample: the raw shape coefficients and the joined normalised patches.
  std::vector<std::vector<float>> shape_coefficients;
  std::vector<std::vector<float>> textures;
  // Set once a sample's frame has been taken in; it lets `addFrame` refuse a repeat and `finish`
  // find a gap.
  std::vector<bool> added;
  // Pointed at a new frame by each `addFrame`, so calls on one trainer must not overlap.
  ov::image::ImagePyramid pyramid;
};

ClmTrainer::ClmTrainer(const std::vector<PointSet>& points, const ClmGeometry& geometry,
                       const ClmTrainingParams& params)
    : _impl(std::make_unique<Impl>())
{
  Impl& d = *_impl;
  d.geometry = geometry;
  d.params = params;
  d.points = points;
  d.shape = trainShapeModel(points, geometry.frame, {1.0, params.max_shape, 1});

  clmstream::ClmModel m = modelFrame(geometry, d.shape);
  const std::size_t patches = d.shape.mean.size();
  d.texture_size = patches * static_cast<std::size_t>(geometry.patch_cols * geometry.patch_rows);
  // Zero texture and unit weights merely complete the model for the loader; the cutter is used for
  // its shape model and patch geometry. `texture_size` has to be set before this line.
  m.texture_mean = textureOf(std::vector<double>(d.texture_size, 0.0), geometry, patches);
  m.shape_weights.assign(static_cast<std::size_t>(m.n_shape), 1.0f);
  readBack(clmstream::writeClm(m), d.cutter);

  d.shape_coefficients.resize(points.size());
  d.textures.resize(points.size());
  d.added.assign(points.size(), false);
}

// Defined here because `std::unique_ptr` needs the complete `Impl` to delete it.
ClmTrainer::~ClmTrainer() = default;

void ClmTrainer::addFrame(std::size_t index, const std::shared_ptr<const ByteImage>& frame)
{
  Impl& d = *_impl;
  // The range test comes first, so `added` is not read past its end.
  if (index >= d.points.size() || d.added[index])
    throw TrainingError("sample " + std::to_string(index) + " is out of range or added twice");
  if (!frame || frame->rect().isEmpty())
    throw TrainingError("sample " + std::to_string(index) + " has a frame without pixels");

  // Frame pixels to the reference frame: the anchors' similarity, then the reference scale
  // and centre.
  const PlaneSimilarity s = anchorSimilarity(d.points[index], d.geometry.frame);
  const double scale = d.geometry.reference_scale;
  // The similarity is held in complex numbers: the magnitude of `s.s` is its scaling, the angle
  // its rotation. A point p goes to scale × (s.s × p + s.t) + centre, so scaling and translation
  // are both multiplied by the reference scale, but the centre is not. One combined transform
  // means the frame is warped once.
  const ov::projgeom::Similarity2D to_reference(
      std::abs(s.s) * scale, ov::projgeom::Rotation2D(std::arg(s.s)),
      ov::vector::dVector2(scale * s.t.real() + d.geometry.centre_x,
                           scale * s.t.imag() + d.geometry.centre_y));
  d.pyramid.setSourceImage(frame);
  ByteImage reference;
  kelp::ClmFitter::warpToReferenceFrame(
      d.pyramid, to_reference,
      ov::vector::iVector2(d.geometry.reference_cols, d.geometry.reference_rows), reference);

  // As the fitter's combined coefficients: the patches cut at the shape model's
  // reconstruction of the points.
  LinearShapeTextureModel::Points model_points;
  // The shape model works in frame units, so the points are aligned to the frame but not yet
  // scaled to reference pixels.
  for (const PointD& p : alignToFrame(d.points[index], d.geometry.frame))
    model_points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]));
  const kelp::LinearShapeModel2Df& shape_model = d.cutter.shapeModel();
  const LinearShapeTextureModel::Coefficients b_s =
      shape_model.computeCoefficients(model_points, shape_model.numberOfBases());
  LinearShapeTextureModel::Points reconstructed;
  shape_model.computeShape(b_s, reconstructed);
  // Changes the points in place from model units to pixels of the reference image, so it belongs
  // after `computeShape` and before the patches are cut.
  d.cutter.toReferenceFrame(reconstructed);
  kelp::LinearTextureModel::ByteTexture patches;
  d.cutter.extractTexture(reference, reconstructed, patches);

  std::vector<float>& texture = d.textures[index];
  texture.reserve(d.texture_size);
  for (const std::shared_ptr<ByteImage>& patch : patches) {
    FloatImage normalised;
    // Each patch is normalised on its own, so its brightness and contrast do not enter the texture
    // model.
    ov::image::ops::stats::normalizeMeanStdDev(*patch, normalised);
    for (std::int32_t y = 0; y < normalised.rows(); ++y) {
      // Copied row by row through `rowPointer`, which keeps any padding between image rows out of
      // the joined vector.
      const auto* row = reinterpret_cast<const float*>(normalised.rowPointer(y));
      texture.insert(texture.end(), row, row + normalised.cols());
    }
  }
  // Stored without a weight, because the weight depends on the texture variances and is known only
  // in `finish`.
  d.shape_coefficients[index].assign(b_s.begin(), b_s.end());
  d.added[index] = true;
}

clmstream::ClmModel ClmTrainer::finish(ClmTrainingSummary* summary)
{
  Impl& d = *_impl;
  // Stops at the first sample without a frame; its empty texture vector would otherwise be read
  // out of bounds below.
  const auto missing = std::find(d.added.begin(), d.added.end(), false);
  if (missing != d.added.end())
    throw TrainingError("sample " + std::to_string(missing - d.added.begin()) +
                        " has no frame");
  const std::size_t count = d.points.size();
  const std::size_t patches = d.shape.mean.size();

  // Texture: mean and components of the joined patches.
  std::vector<double> mean(d.texture_size, 0.0);
  for (const std::vector<float>& t : d.textures)
    for (std::size_t j = 0; j < d.texture_size; ++j)
      mean[j] += t[j];
  for (double& v : mean)
    v /= static_cast<double>(count);
  std::vector<double> centred;
  // One row of `texture_size` values per sample, in sample order, with the mean taken off.
  centred.reserve(count * d.texture_size);
  for (const std::vector<float>& t : d.textures)
    for (std::size_t j = 0; j < d.texture_size; ++j)
      centred.push_back(t[j] - mean[j]);
  const Components texture = gramComponents(
      centred, count, d.texture_size, {d.params.texture_share, 1, d.params.max_texture});
  // A single sample, for example, equals its own mean and leaves nothing but zeros to analyse.
  if (texture.vectors.empty())
    throw TrainingError("the samples' patches hold no texture variance");

  clmstream::ClmModel m = modelFrame(d.geometry, d.shape);
  m.texture_mean = textureOf(mean, d.geometry, patches);
  for (std::size_t k = 0; k < texture.vectors.size(); ++k) {
    m.texture_bases.push_back(textureOf(texture.vectors[k], d.geometry, patches));
    m.texture_variances.push_back(static_cast<float>(texture.variances[k]));
  }
  m.n_texture = static_cast<int>(m.texture_bases.size());

  // The texture coefficients as the fitter gets them: projections onto the stored (coded)
  // texture model.
  kelp::LinearTextureModel stored;
  // Coding can change the bases slightly. Projecting onto the decoded ones, not the double
  // vectors, keeps the combined part in step with the texture that is stored.
  readBack(clmstream::ModelStreamWriter()
               .textureRecord(2, kClmTextureBits, m.texture_mean, m.texture_bases,
                              m.texture_variances)
               .bytes(),
           stored);
  std::vector<std::vector<double>> b_t(count);
  for (std::size_t i = 0; i < count; ++i) {
    kelp::LinearTextureModel::FloatTexture images;
    const std::size_t size = static_cast<std::size_t>(d.geometry.patch_cols * d.geometry.patch_rows);
    for (std::size_t p = 0; p < patches; ++p) {
      auto image = std::make_shared<FloatImage>(
          ov::vector::iVector2(d.geometry.patch_cols, d.geometry.patch_rows));
      // Undoes the joining in `addFrame`: row y of patch p starts at p × size + y × columns, so
      // with 10 x 10 patches row 3 of patch 2 starts at 230.
      for (std::int32_t y = 0; y < image->rows(); ++y)
        std::copy_n(d.textures[i].data() + p * size +
                        static_cast<std::size_t>(y * d.geometry.patch_cols),
                    d.geometry.patch_cols, reinterpret_cast<float*>(image->rowPointer(y)));
      images.push_back(std::move(image));
    }
    const auto c = stored.computeCoefficients(images, static_cast<unsigned>(m.n_texture));
    b_t[i].assign(c.begin(), c.end());
  }

  // The weight that gives both parts the same variance, unless one is set.
  double shape_total = 0.0;
  for (double v : d.shape.variances)
    shape_total += v;
  double texture_total = 0.0;
  for (double v : texture.variances)
    texture_total += v;
  // Scaling coefficients by w scales their variance by w², so w² × shape_total = texture_total
  // gives the root. Totals of 0.04 for shape and 4 for texture give w = 10. A parameter of 0 or
  // less selects this derived weight.
  const float w = d.params.shape_weight > 0.0f
                      ? d.params.shape_weight
                      : static_cast<float>(std::sqrt(texture_total / shape_total));

  std::vector<std::vector<double>> stacked(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Shape first, then texture: the rows of `combined` below follow this order.
    for (float b : d.shape_coefficients[i])
      stacked[i].push_back(static_cast<double>(w) * b);
    stacked[i].insert(stacked[i].end(), b_t[i].begin(), b_t[i].end());
  }
  const Components combined =
      covarianceComponents(stacked, {1.0, d.params.combined, d.params.combined});
  m.n_combined = static_cast<int>(combined.vectors.size());
  const std::size_t rows = static_cast<std::size_t>(m.n_shape + m.n_texture);
  m.combined.assign(rows * combined.vectors.size(), 0.0f);
  for (std::size_t k = 0; k < combined.vectors.size(); ++k) {
    // The matrix is stored row by row, with one row per stacked coefficient and one column per
    // component. With 3 components, row 2 of component 1 is at 2 × 3 + 1 = 7.
    for (std::size_t r = 0; r < rows; ++r)
      m.combined[r * combined.vectors.size() + k] = static_cast<float>(combined.vectors[k][r]);
    m.combined_variances.push_back(static_cast<float>(combined.variances[k]));
  }
  // The same weight for each shape coefficient; it travels with the model because the shape rows
  // of `combined` are in weighted units.
  m.shape_weights.assign(static_cast<std::size_t>(m.n_shape), w);
  m.regularisation_weight = d.params.regularisation_weight;

  if (summary) {
    summary->samples = count;
    summary->shape_bases = d.shape.bases.size();
    summary->shape_share = 1.0;
    summary->texture_bases = texture.vectors.size();
    // Variance of the kept components over the total variance, dropped components included.
    summary->texture_share = texture_total / texture.total;
    summary->combined_bases = combined.vectors.size();
    double kept = 0.0;
    for (double v : combined.variances)
      kept += v;
    summary->combined_share = kept / combined.total;
    summary->shape_weight = w;
  }
  return m;
}

clmstream::ClmModel trainClm(const std::vector<ClmSample>& samples, const ClmGeometry& geometry,
                             const ClmTrainingParams& params, ClmTrainingSummary* summary)
{
  // The point sets are gathered first because the shape model must exist before any patch is cut.
  // All frames stay in memory through `samples`; calling `ClmTrainer` directly allows them to be
  // supplied one at a time.
  std::vector<PointSet> points;
  points.reserve(samples.size());
  for (const ClmSample& s : samples)
    points.push_back(s.points);
  ClmTrainer trainer(points, geometry, params);
  for (std::size_t i = 0; i < samples.size(); ++i)
    trainer.addFrame(i, samples[i].frame);
  return trainer.finish(summary);
}

} // namespace posekit::clmtrain
