#pragma once
// Fits a constrained local model (LinearShapeTextureModel.h) to one frame: from a first
// guess of a feature's landmarks it returns refined landmarks, the combined coefficients
// and the similarity between the frame and the model's reference frame. Each iteration
// warps the frame into the reference frame, builds plausible patch templates from the
// current model state, correlates each template over a window around its landmark and
// then moves the shape coefficients and a small similarity correction so that every
// landmark sits on a high correlation while the shape stays near the mean (the
// regularised landmark mean-shift idea of constrained local models, solved here by
// bounded Levenberg-Marquardt on the interpolated responses).
//
// The model is shared with the creator and only read. Reentrant: every call allocates
// its own templates, responses and reference image.

#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace ov::image {
class ImagePyramid;
}

namespace ov_ks_fsv2::kelp {

struct ClmFitterSettings
{
  double scale_tolerance = 0.001;
  /// Radians (2 degrees).
  double rotation_tolerance = 0.03490658503988659;
  double translation_limit_x = 2.0;
  double translation_limit_y = 2.0;
};

/// The margins a search window adds around a template's footprint.
struct SearchSize
{
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class ClmFitter
{
public:
  using Points = LinearShapeTextureModel::Points;
  using Coefficients = LinearShapeTextureModel::Coefficients;
  using ByteImage = ov::image::Image<ov::image::GRAY_8U>;
  using FloatImage = ov::image::Image<ov::image::GRAY_32F>;
  using Similarity2D = ov::projgeom::Similarity2D;

  /// Settings DBL_EPSILON, DBL_EPSILON, 0.5, 0.5: scale and rotation stay fixed in practice
  /// and the feature moves by at most half a reference pixel per axis and iteration. The
  /// shape limit is 3 standard deviations.
  explicit ClmFitter(std::shared_ptr<const LinearShapeTextureModel> model);

  const ClmFitterSettings& settings() const noexcept { return _settings; }
  double shapeLimit() const noexcept { return _shape_limit; }
  const LinearShapeTextureModel& model() const noexcept { return *_model; }

  /// The fit loop from points0 (reference frame) and transform0 (frame to reference frame),
  /// at least one and at most max_iterations iterations; points come back as a model shape
  /// in the reference frame, transform with every iteration's correction.
  void fit(Coefficients& coefficients, const ov::image::ImagePyramid& pyramid,
           const Points& points0, const Similarity2D& transform0, unsigned max_iterations,
           Points& points, Similarity2D& transform) const;

  /// The searchers' entry: start points in frame coordinates, 5 iterations at most, refined
  /// points in frame coordinates. Start points without spread (no similarity onto the mean)
  /// come back unchanged.
  void fitFromImagePoints(const ov::image::ImagePyramid& pyramid,
                          const std::vector<ov::vector::dVector2>& start_points,
                          std::vector<ov::vector::dVector2>& result) const;

  /// No squared distance above threshold² and a root mean square distance below threshold;
  /// empty lists are not converged.
  /// - requires: "points.size() == refined_points.size()".
  static bool converged(const Points& points, const Points& refined_points, float threshold);

  /// - requires: "texture_templates.size() == search_sizes.size()".
  static void computeCorrelations(const ByteImage& image,
                                  const std::vector<TextureTemplate>& texture_templates,
                                  const std::vector<SearchSize>& search_sizes,
                                  std::vector<std::shared_ptr<FloatImage>>& responses);
  /// The normalised cross-correlation of the template, brought to the grey level and contrast
  /// of the image under it, over the search window around it (clipped to the image). The
  /// response's chain maps a reference-frame landmark to the response pixel of the placement
  /// that puts the template's anchor on it.
  /// - a non-finite or huge position throws boost::math::rounding_error; a clipped window
  ///   narrower or lower than the template fails the correlation's preconditions.
  static void computeCorrelation(const ByteImage& image, const TextureTemplate& texture_template,
                                 const SearchSize& search_size, FloatImage& response);

  /// The pyramid level a transform of that scale warps from: (L, L) with L the nearest
  /// integer (halves up) to |log₂ scale| below scale 1, else (0, 0).
  static ov::vector::iVector2 warpLevel(double scale);
  /// out := the reference image of `size` under transform, warped linearly from the 8-bit
  /// level of warpLevel; reference pixels outside the frame are 0.
  /// - requires: the level within the pyramid ("level.allElemsLessEqualThan(_max_level)").
  static void warpToReferenceFrame(const ov::image::ImagePyramid& pyramid,
                                   const Similarity2D& transform, const ov::vector::iVector2& size,
                                   ByteImage& out);

private:
  std::shared_ptr<const LinearShapeTextureModel> _model;
  ClmFitterSettings _settings;
  double _shape_limit = 3.0;
};

} // namespace ov_ks_fsv2::kelp
