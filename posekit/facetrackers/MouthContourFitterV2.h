#pragma once
// FaceTrackerPack::MouthContourFitterV2: picks, in every tracked frame, the lip contour from a
// fixed catalogue of mouth states, each shifted along the head's vertical axis by a short list
// of offsets. The transition tables narrow the catalogue to the states that may follow the
// previous frame's (a 0/1 table while the jaw is still, jaw-motion bounds while it moves);
// every allowed state is projected at each of its offsets and scored by the fitting cost, and
// the cheapest candidate wins, ties keeping the first met. The only memory between frames is
// the last chosen state and mouth.
//
// Data: the five contour tables of the resource group "/resource_facetrackerlib_mouthcontour_
// default" (mouth_shapes.txt, mouth_offsets.txt, mouth_transitions.txt and the two motion
// bound tables), read by initialise. Bound to the mouth processor's thread.

#include "posekit/facetrackers/MouthFittingCost.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/numerics/Matrix.h"

#include <memory>
#include <vector>

class QString;

namespace FaceTrackerPack {

class MouthContourFitterV2
{
public:
  using ShapeModel = HeadModelPack::LinearShapeModel<ov::vector::dVector2>;
  using Image = ov::image::Image<ov::image::GRAY_8U>;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using SurfacePtr = MouthFittingCost::SurfacePtr;

  /// The largest number of offsets one state may list.
  static constexpr int kMaxOffsetsPerState = 100;

  /// The contour points that carry correlation templates, in the surfaces' order (0 to 7
  /// from the mouth tracker); no states yet.
  explicit MouthContourFitterV2(const std::vector<int>& template_point_indices);
  ~MouthContourFitterV2();

  /// Builds the states from "mouth_shapes.txt" over the shape model, placed by the head
  /// reference points (4 and 5 the mouth corners), reads the offsets and the transition
  /// tables, and makes new states trackable.
  /// - throws the errors of the readers (MouthModelGenerator, computeOffsets,
  ///   loadStateTransistions); what was built before a failure stays.
  void initialise(const std::shared_ptr<const ShapeModel>& shape_model,
                  const std::vector<ov::vector::dVector3>& h_reference_points);

  /// The cheapest allowed (state, offset) candidate for the frame into result; without one
  /// below the largest double, the previous mouth with that cost (the state index stays).
  /// jaw_motion: the signed jaw displacement since the previous frame (metres).
  /// - requires (fatal): "_models.size() > 0", "index < _model_transitions->rows()".
  void fitMouthContours(const Image& image, const Pose& head_pose, const std::vector<SurfacePtr>& surfaces,
                        double jaw_motion, const ShapeModel* shape_model, HeadModelPack::MouthV2& result);

  /// Tries every offset of state _current_model against the running best.
  /// - throws Debug::Error<MouthContourFitterV2> "No more models to try" past the last state;
  ///   std::out_of_range "invalid vector<T> subscript" when the offsets file listed fewer states.
  void tryOneModel(const Image& image, const Pose& head_pose, const ov::vector::dVector2& image_step);
  /// The trackable flags for the frame from the previous state and the jaw motion.
  /// - requires (fatal): "index < _model_transitions->rows()".
  void computeTrackableMouthShapes(int index, double jaw_motion);
  /// Reads "mouth_offsets.txt": the state count, the step, then each state's lowest and highest
  /// offset; offsets run from the lowest by repeated addition of the step while not above the
  /// highest.
  /// - throws Debug::Error<IO::IOError> "Unable to open file: "; Debug::Error<MouthContourFitterV2>
  ///   "Invalid offsets file" (details the file name) for a count outside 1 to 1000, a step that
  ///   is not positive and finite, bounds that are not finite, more than 100 offsets for a state,
  ///   or a file that ends early or holds a word that is no number.
  void computeOffsets();
  /// Reads the three N x N tables (N the number of states), row by row; a file with fewer
  /// numbers (or a word that is no number) leaves the rest 0 and logs one warning naming it.
  /// - requires (fatal): "_models_computed"; throws the open error of IO::FileUtils::readAsciiFile.
  void loadStateTransistions();

  const std::vector<HeadModelPack::MouthV2>& models() const noexcept { return _models; }
  const std::vector<std::vector<ov::vector::dVector2>>& modelOffsets() const noexcept { return _model_offsets; }
  double offsetStep() const noexcept { return _offset_step; }
  const std::vector<bool>& trackableModels() const noexcept { return _trackable_models; }
  int bestModelIndex() const noexcept { return _best_model_index; }
  const HeadModelPack::MouthV2& bestMouth() const noexcept { return _best_mouth; }
  unsigned currentModel() const noexcept { return _current_model; }
  void setCurrentModel(unsigned k) noexcept { _current_model = k; }
  /// The 0/1 table and the motion bounds (null before loadStateTransistions).
  const ov::matrix::dMatrix* modelTransitions() const noexcept { return _model_transitions.get(); }
  const ov::matrix::dMatrix* modelTransitionsMotionMin() const noexcept { return _model_transitions_motion_min.get(); }
  const ov::matrix::dMatrix* modelTransitionsMotionMax() const noexcept { return _model_transitions_motion_max.get(); }
  MouthFittingCost& fittingCost() noexcept { return *_fitting_cost; }
  const MouthFittingCost& fittingCost() const noexcept { return *_fitting_cost; }

private:
  void readTable(const QString& file_name, ov::matrix::dMatrix& table);

  std::vector<HeadModelPack::MouthV2> _models;
  bool _models_computed = false;
  std::vector<std::vector<ov::vector::dVector2>> _model_offsets;
  double _offset_step = 0.0;
  std::unique_ptr<MouthFittingCost> _fitting_cost;
  unsigned _current_model = 0;
  HeadModelPack::MouthV2 _best_mouth;
  int _best_model_index = 0;
  std::unique_ptr<ov::matrix::dMatrix> _model_transitions;
  std::unique_ptr<ov::matrix::dMatrix> _model_transitions_motion_min;
  std::unique_ptr<ov::matrix::dMatrix> _model_transitions_motion_max;
  std::vector<bool> _trackable_models;
};

} // namespace FaceTrackerPack
