#pragma once
// Whether a found face wears glasses: a 64 x 40 patch centred between the eyes, placed
// by the head pose and the head-frame landmarks, is cut out of the face's grey image,
// described by oriented-gradient features of the edge-middle and centre regions and
// classified by a two-class SVM.
//
// The model is the classifier file "glasses_detector_model" of the level-1 model bundle
// (0x88888888, the data-stream version, a BinarySVMClassifier record). Without it the
// detector is disabled and finds no glasses.
//
// Threading: immutable after construction; detect is reentrant (it works in images of
// its own), so one detector may serve several threads.

#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/OvHogFeature.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov_ks_fsv2::kelp {

class GlassesDetector
{
public:
  /// Reads the model of the level-1 bundle that `bundle_list` selects ("facesearchv2_level1="
  /// + variant among ";"-separated items). A missing model disables the detector and logs the
  /// warning "Glasses detection disabled - no resources could be loaded".
  /// - throws ov::exception::LoadException (1102) for a model that cannot be read.
  explicit GlassesDetector(const ov::string::String& bundle_list);
  GlassesDetector(const GlassesDetector&) = delete;
  GlassesDetector& operator=(const GlassesDetector&) = delete;
  ~GlassesDetector();

  /// False when disabled; else classifyPatch of extractImageForClassification.
  /// image: the face's grey image with its transform chain; h_points: the head-frame
  /// positions of landmarks 0 to 7 in id order; head_pose: head frame to the chain's world.
  bool detect(const ov::image::Image<ov::image::GRAY_8U>& image,
              const std::vector<ov::vector::dVector3>& h_points,
              const ov::projgeom::Euclidean3D<double>& head_pose) const;

  /// patch := 64 x 40 pixels, 0 wherever the image is not sampled, showing the head-frame
  /// rectangle of 0.05 x 0.03 centred at (0, 0.01, -0.01) from the midpoint of h_points 1
  /// and 2, head +x towards the patch's left column and head +y towards its top row, with
  /// linear interpolation; its chain is the image's followed by the warp. When the rectangle
  /// projects degenerate (no homography) the patch stays 0 with the image's chain.
  /// - requires: "h_points.size() >= 6".
  void extractImageForClassification(const ov::image::Image<ov::image::GRAY_8U>& image,
                                     const std::vector<ov::vector::dVector3>& h_points,
                                     const ov::projgeom::Euclidean3D<double>& head_pose,
                                     ov::image::Image<ov::image::GRAY_8U>& patch) const;

  /// Whether the SVM puts the patch's features in the glasses class. A patch of one grey
  /// level shows no glasses (false, not classified).
  /// - requires: a 64 x 40 patch (the feature extractor's checks) and a loaded model
  ///   (the classifier's "_impl->svm_model").
  bool classifyPatch(const ov::image::Image<ov::image::GRAY_8U>& patch) const;

  /// The model was loaded.
  bool enabled() const noexcept { return _enabled; }

private:
  ov::learning::svm::BinarySVMClassifier _classifier;
  ov::image::ops::ovhog::OvHogFeature _features;
  bool _enabled = false;
};

} // namespace ov_ks_fsv2::kelp
