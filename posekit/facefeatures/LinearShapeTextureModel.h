#pragma once
// The constrained local model (CLM) of one facial feature: a 2D point-shape model and a
// patch texture model joined by a combined linear model, with a reference frame, a grey
// image in which the feature appears at a standard scale and position. In that frame it
// cuts one patch around each landmark, turns a shape and its texture into combined
// coefficients, and turns combined coefficients back into plausible patch templates.
//
// Combined model: for combined coefficients c, shape coefficients b_s = (1 / w) ⊙ (P_s c)
// and texture coefficients b_t = P_t c, with w the shape weights; conversely
// c = Qᵀ [w ⊙ b_s ; b_t]. Normalised coefficients are the plain ones divided by the
// square roots of the variances.
//
// A model that has been read is only read afterwards; reentrant.

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/facefeatures/LinearTextureModel.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

class QDataStream;

namespace ov_ks_fsv2::kelp {

struct TexturePatch
{
  /// Columns and rows of the patch.
  ov::vector::iVector2 size;
  /// The landmark inside the patch, from its top-left corner.
  ov::vector::iVector2 anchor;
};

/// The geometry of the reference frame and its patches.
struct ShapeTextureParameters
{
  std::int32_t n_patches = 0;
  std::vector<TexturePatch> patches;
  float reference_scale = 150.0f;
  ov::vector::iVector2 reference_size{200, 200};
  ov::vector::fVector2 reference_centre{100.0f, 100.0f};
};

/// One patch template: its landmark in the reference frame and its GRAY_32F image.
struct TextureTemplate
{
  ov::vector::fVector2 position;
  ov::vector::iVector2 anchor;
  std::shared_ptr<ov::image::Image<ov::image::GRAY_32F>> image;
};

class LinearShapeTextureModel
{
public:
  using Points = std::vector<ov::vector::fVector2>;
  using Coefficients = ov::vector::fVector;
  using ByteImage = ov::image::Image<ov::image::GRAY_8U>;

  LinearShapeTextureModel() = default;

  /// Reads the model stream (see load) into this model.
  void inputFromStream(QDataStream& stream);

  const ShapeTextureParameters& parameters() const noexcept { return _shape_texture_param; }
  const LinearShapeModel2Df& shapeModel() const noexcept { return _shape_model; }
  const LinearTextureModel& textureModel() const noexcept { return _texture_model; }
  unsigned numberOfShapeCoefficients() const noexcept { return _n_shape; }
  unsigned numberOfTextureCoefficients() const noexcept { return _n_texture; }
  unsigned numberOfCombinedCoefficients() const noexcept { return _n_combined; }
  const std::vector<float>& combinedVariances() const noexcept { return _combined_variances; }
  const Coefficients& shapeWeights() const noexcept { return _shape_weights; }
  /// The weight of the shape prior in the fit.
  float regularisationWeight() const noexcept { return _regularisation_weight; }

  /// p := reference_scale · p + reference_centre, in single precision, in place.
  void toReferenceFrame(Points& points) const;
  /// out := (p − reference_centre) / reference_scale: the inverse of toReferenceFrame.
  void toModelFrame(const Points& in, Points& out) const;

  /// b_s and b_t of combined coefficients; missing trailing coefficients count as 0.
  /// - requires: "combined_coeff.size() <= static_cast<unsigned int>(_ps->cols())".
  Coefficients shapeCoefficients(const Coefficients& combined_coeff) const;
  Coefficients textureCoefficients(const Coefficients& combined_coeff) const;
  /// Element-wise division or multiplication by the square roots of the variances.
  /// - requires: no more values than the model has bases.
  Coefficients normaliseShapeCoefficients(const Coefficients& b) const;
  Coefficients unnormaliseShapeCoefficients(const Coefficients& b) const;
  Coefficients normaliseTextureCoefficients(const Coefficients& b) const;
  Coefficients unnormaliseTextureCoefficients(const Coefficients& b) const;
  Coefficients normalisedShapeCoefficients(const Coefficients& combined_coeff) const;
  /// The shape model's shape from weights in standard deviations (model frame).
  void computeShapeFromNormalisedWeights(const Coefficients& b, Points& shape) const;
  void computeShapeFromNormalisedWeights(const std::vector<float>& b, Points& shape) const;

  /// Template i: position point i, the anchor of patch i, image texture[i] (shared).
  /// - requires: "n_points.size() == texture.size()", then
  ///   "n_points.size() == num_texture_patches".
  void generateTemplates(const Points& n_points, const LinearTextureModel::FloatTexture& texture,
                         std::vector<TextureTemplate>& templates) const;
  /// The templates of shape b_s (in the reference frame) and texture b_t.
  void generateTemplatesFromCoefficients(const Coefficients& b_s, const Coefficients& b_t,
                                         std::vector<TextureTemplate>& templates) const;
  /// The templates of combined coefficients (zero-padded), each shape coefficient clamped to
  /// ±2.5 and each texture coefficient to ±2.0 standard deviations.
  /// - requires: "combined_coeff.size() <= static_cast<unsigned int>(_ps->cols())".
  void generatePlausibleTemplates(const Coefficients& combined_coeff,
                                  std::vector<TextureTemplate>& templates) const;
  /// Patch i is the patch-sized block of image whose anchor lies on point i rounded (halves
  /// to even), or an all-zero patch when the block reaches outside the image.
  /// - requires: "n_points.size() == _shape_texture_param.n_patches".
  void extractTexture(const ByteImage& image, const Points& n_points,
                      LinearTextureModel::ByteTexture& patches) const;
  /// The combined coefficients of the shape nearest to points and of its texture, the
  /// patches cut at the model's reconstruction of the points.
  Coefficients combinedCoefficients(const ByteImage& image, const Points& points) const;

private:
  friend void load(QDataStream& stream, LinearShapeTextureModel& model);

  Coefficients scaleByDeviations(const Coefficients& b, const std::vector<float>& variances,
                                 bool divide) const;

  ShapeTextureParameters _shape_texture_param;
  LinearShapeModel2Df _shape_model;
  LinearTextureModel _texture_model;
  unsigned _n_shape = 0;
  unsigned _n_texture = 0;
  unsigned _n_combined = 0;
  /// Rows 0 .. n_shape − 1 and n_shape .. n_shape + n_texture − 1 of the combined matrix.
  std::shared_ptr<ov::matrix::fMatrix> _ps;
  std::shared_ptr<ov::matrix::fMatrix> _pt;
  /// The transpose of the whole combined matrix.
  std::shared_ptr<ov::matrix::fMatrix> _q_transposed;
  std::vector<float> _combined_variances;
  Coefficients _shape_weights;
  Coefficients _inverse_shape_weights;
  float _regularisation_weight = 0.0f;
};

/// Reads the patch geometry: quint32 n_patches; quint32 count and count patches of four
/// quint32 (cols, rows, anchor x, anchor y); float reference scale; two quint32 reference
/// size; two floats reference centre.
/// - requires: "shape_texture_param.n_patches == shape_texture_param.patches.size()";
/// - throws LoadException as the model reader.
void load(QDataStream& stream, ShapeTextureParameters& shape_texture_param);

/// Reads a CLM stream (big-endian, version 11 set by the caller, no header) at the stream's
/// position: quint32 version 1; the patch geometry; quint32 n_shape; quint32 n_texture; bool
/// and, when true, quint32 count and count floats (the shape weights); float regularisation
/// weight; the float shape model record; the texture model record; quint32 n_combined;
/// quint32 rows, quint32 cols and rows × cols floats (the combined matrix); quint32 count and
/// count floats (the combined variances).
/// - throws LoadException "QDataStreamStatus : <status>": "ReadPastEnd" when the bytes run
///   out (every count is checked against what the stream holds before anything is sized);
///   "ReadCorruptData" for a version other than 1; a patch count other than n_patches, a
///   shape model of another point count or a texture of another patch count, or a texture
///   patch of another size than its patch; n_shape above the shape bases or n_texture above
///   the texture bases; missing shape weights or a count other than n_shape; a combined
///   matrix other than (n_shape + n_texture) × n_combined, or more combined modes than
///   rows; and the shape and texture
///   records' own refusals. The model must not be used after a failure.
void load(QDataStream& stream, LinearShapeTextureModel& model);

} // namespace ov_ks_fsv2::kelp
