#pragma once
// FaceTrackerPack::MouthModelGenerator: the catalogue of mouth states from its text
// definition ("mouth_shapes.txt": the coefficients per state and the number of states, then
// each state's PCA coefficients). Each state becomes a mouth record in the head frame; all
// share the one PCA-to-head transform that puts a reference mouth's corners onto the head's
// mouth corners.
//
// Lives only while the contour fitter initialises; one thread.

#include "posekit/numerics/Vector.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <vector>

class QString;

namespace HeadModelPack {
class MouthV2;
}

namespace FaceTrackerPack {

class MouthModelGenerator
{
public:
  /// The largest number of states a definition may hold.
  static constexpr int kMaxStates = 1000;

  /// Copies the shape model.
  MouthModelGenerator(const HeadModelPack::LinearShapeModel<ov::vector::dVector2>& shape_model,
                      int num_coefficients);

  /// Replaces `models` (emptied first, so a failure leaves none) by the states of the file.
  /// The reference mouth has the coefficients −0.55 √v0, 0, 0.3 √v2, 0 of the first four mode
  /// values; h_reference_points 4 and 5 are the head's mouth corners.
  /// - throws Debug::Error<IO::IOError> "Unable to open file: " (details the file name);
  ///   Debug::Error<IO::AbstractSaveable> "LoadSaveError": "End of file while reading container
  ///   elements", "Error reading value from file while reading container elements", and
  ///   "Invalid mouth shapes file" (details the file name) for a state count outside 1 to 1000
  ///   or a coefficient count outside 1 to the model's bases; std::out_of_range "invalid
  ///   vector<T> subscript" for fewer than four mode values; the errors of the mouth record.
  void computeModelsFromFileDefinition(const QString& path,
                                       const std::vector<ov::vector::dVector3>& h_reference_points,
                                       std::vector<HeadModelPack::MouthV2>& models);

  int numCoefficients() const noexcept { return _num_coefficients; }

private:
  HeadModelPack::LinearShapeModel<ov::vector::dVector2> _shape_model;
  int _num_coefficients;
};

} // namespace FaceTrackerPack
