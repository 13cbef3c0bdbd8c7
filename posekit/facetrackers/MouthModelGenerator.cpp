/*
 * Reads a text definition of mouth states and turns each into a mouth record. The header is
 * validated first, then the coefficient rows are read, and one PCA-to-head transform is computed
 * from a fixed reference shape. All records are built with that transform, which makes them
 * comparable in the head frame. The list reaches the caller only when complete.
 */
#include "posekit/facetrackers/MouthModelGenerator.h"

#include "posekit/diagnostics/ContainerText.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/MouthV2.h"

#include <QtCore/QFile>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace IO {
// Declarations are enough here, as the types serve only as template arguments that tell the errors
// apart.
class IOError;
class AbstractSaveable;
} // namespace IO

namespace FaceTrackerPack {

using ov::vector::dVector2;

// The count given here holds until a definition with a valid header is read, whose own count then
// replaces it.
MouthModelGenerator::MouthModelGenerator(const HeadModelPack::LinearShapeModel<dVector2>& shape_model,
                                         int num_coefficients)
    : _shape_model(shape_model), _num_coefficients(num_coefficients)
{
}

void MouthModelGenerator::computeModelsFromFileDefinition(const QString& path,
                                                          const std::vector<ov::vector::dVector3>& h_reference_points,
                                                          std::vector<HeadModelPack::MouthV2>& models)
{
  static const char* const function = "FaceTrackerPack::MouthModelGenerator::computeModelsFromFileDefinition";
  models.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw Debug::Error<IO::IOError>("IO::IOError", "Unable to open file: ", path, DEBUG_CODE_LOCATION);
  std::istringstream in(file.readAll().toStdString());

  std::vector<int> header;
  Container::readElements(in, 2, header, [](std::istream& s, int& v) { s >> v; }, function);
  // The coefficient count comes first: a header "3 20" announces 20 states of 3 coefficients each.
  const int num_coefficients = header[0];
  const int num_states = header[1];
  // Checked before the state vectors are allocated, so a damaged header cannot request a huge or
  // negative size.
  if (num_states < 1 || num_states > kMaxStates || num_coefficients < 1 ||
      num_coefficients > static_cast<int>(_shape_model.numBases()))
    throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", "Invalid mouth shapes file", path,
                                             DEBUG_CODE_LOCATION);
  // Set before the states are read, so a later failure leaves the new count beside an empty model
  // list.
  _num_coefficients = num_coefficients;

  std::vector<std::vector<double>> states(static_cast<std::size_t>(num_states));
  for (std::vector<double>& state : states)
    Container::readElements(in, num_coefficients, state, [](std::istream& s, double& v) { s >> v; },
                            function);

  const std::vector<double>& variances = _shape_model.modeValues();
  // The reference needs four mode values even if the file's states use fewer coefficients.
  if (variances.size() < 4)
    throw std::out_of_range("invalid vector<T> subscript");
  // Each factor multiplies the square root of its mode value: values 4, 1, 1, 1 give -1.1, 0, 0.3,
  // 0.
  const std::vector<double> reference{-0.55 * std::sqrt(variances[0]), 0.0 * std::sqrt(variances[1]),
                                      0.3 * std::sqrt(variances[2]), 0.0 * std::sqrt(variances[3])};
  std::vector<dVector2> reference_shape;
  _shape_model.computeShape(reference, reference_shape);
  ov::matrix::dMatrix3x3 pca_2_hxy;
  HeadModelPack::MouthV2::Surface surface;
  HeadModelPack::MouthV2::computeTransform_pca_2_hxy(reference_shape, h_reference_points, pca_2_hxy, surface);

  // Collected locally so that an exception in the loop leaves the caller's list empty rather than
  // partly filled.
  std::vector<HeadModelPack::MouthV2> built;
  built.reserve(states.size());
  for (const std::vector<double>& coefficients : states) {
    std::vector<dVector2> shape;
    _shape_model.computeShape(coefficients, shape);
    built.emplace_back(coefficients, shape, pca_2_hxy, surface);
  }
  models = std::move(built);
}

} // namespace FaceTrackerPack
