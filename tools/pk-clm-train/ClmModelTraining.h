#pragma once
// The patch models (CLMs) of the lips and eyebrow searchers, learnt from labelled frames as
// the CLM fitter (posekit/facefeatures/ClmFitter.h) uses them:
// - shape: the patch model's points carried by the similarity that puts their two anchors
//   onto the model frame's (as the searchers' shape models, ShapeModelTraining.h), mean and
//   principal components;
// - texture: each frame warped into the reference frame (scale · model frame + centre) by
//   that similarity, as the fitter warps it; at every point the patch cut at the shape
//   model's reconstruction of the points, normalised to zero mean and unit deviation; mean
//   and principal components of the joined patches;
// - combined: principal components of the stacked coefficients [w · b_s ; b_t], with one
//   weight w for every shape coefficient (by default the one that gives the shape
//   coefficients as much variance as the texture ones).
//
// No step is random: the same frames give the same model on one machine (the linear
// algebra libraries may round differently on another processor). Reentrant.

#include "ClmStreamWriter.h"
#include "PrincipalComponents.h"
#include "ShapeModelTraining.h"

#include "posekit/image/Image.h"

#include <memory>
#include <vector>

namespace posekit::clmtrain {

/// The texture images of a written patch model take 8-bit codes: a quarter of plain floats,
/// each image keeping 1/127 of its largest value.
constexpr unsigned kClmTextureBits = 8;

/// The reference frame and the patches of one patch model.
struct ClmGeometry
{
  /// Where the anchors of the model frame lie.
  AnchorFrame frame;
  int patch_cols = 20;
  int patch_rows = 30;
  int anchor_x = 10;
  int anchor_y = 15;
  float reference_scale = 100.0f;
  int reference_cols = 150;
  int reference_rows = 150;
  float centre_x = 75.0f;
  float centre_y = 75.0f;
};

/// The lips: 8 points, corners (points 0 and 1) at (∓0.32, 0), scale 95, 150 × 120, centre
/// (75, 60): lips about 61 reference pixels wide.
ClmGeometry lipsClmGeometry();
/// An eyebrow: 5 points, eye corners (points 0 and 1) at (∓0.25, 0), scale 100, 150 × 150,
/// centre (75, 75): eye corners 50 reference pixels apart.
ClmGeometry eyebrowClmGeometry();

struct ClmTrainingParams
{
  /// Shape components: every one with variance, at most this many.
  std::size_t max_shape = 12;
  /// Texture components: the fewest that hold this share, at most max_texture.
  double texture_share = 0.9;
  std::size_t max_texture = 200;
  /// Combined components kept.
  std::size_t combined = 10;
  /// The shape weight; 0 balances the variances of the two parts.
  float shape_weight = 0.0f;
  float regularisation_weight = 0.01f;
};

/// One labelled frame: the frame and the patch model's points in its pixels.
struct ClmSample
{
  std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> frame;
  PointSet points;
};

/// What a training run found, for its report.
struct ClmTrainingSummary
{
  std::size_t samples = 0;
  std::size_t shape_bases = 0;
  double shape_share = 0.0;
  std::size_t texture_bases = 0;
  double texture_share = 0.0;
  std::size_t combined_bases = 0;
  double combined_share = 0.0;
  float shape_weight = 0.0f;
};

/// The patch model content of the samples.
/// - throws TrainingError for fewer than two samples, samples of differing point counts or
///   point counts other than the anchors', a frame without pixels, or samples whose patches
///   hold no texture variance.
clmstream::ClmModel trainClm(const std::vector<ClmSample>& samples, const ClmGeometry& geometry,
                             const ClmTrainingParams& params,
                             ClmTrainingSummary* summary = nullptr);

/// Stage by stage, for callers that meet each frame once (a movie is read frame by frame):
/// the shape model from the points alone, then each frame's texture, then the rest.
class ClmTrainer
{
public:
  /// The shape model of all the samples' points (in frame pixels).
  /// - throws TrainingError as trainClm.
  ClmTrainer(const std::vector<PointSet>& points, const ClmGeometry& geometry,
             const ClmTrainingParams& params);
  ~ClmTrainer();
  ClmTrainer(const ClmTrainer&) = delete;
  ClmTrainer& operator=(const ClmTrainer&) = delete;

  /// The texture of sample `index` in its frame; every sample is added exactly once.
  /// - throws TrainingError for an index out of range, added before, or an empty frame.
  void addFrame(std::size_t index, const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& frame);
  /// The model; every sample must have been added.
  /// - throws TrainingError when a sample is missing or the textures hold no variance.
  clmstream::ClmModel finish(ClmTrainingSummary* summary = nullptr);

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace posekit::clmtrain
