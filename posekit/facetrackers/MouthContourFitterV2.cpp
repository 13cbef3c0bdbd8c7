/*
 * Chooses a lip contour per frame by scoring mouth states at several offsets. initialise must come
 * first: it builds the states, then loads the offsets and the transition tables, which are sized
 * by the number of states. For a frame, fitMouthContours prepares the fitting cost, marks the
 * states reachable from the last winner and runs tryOneModel on each of them. The winner's index
 * stays in the object, so one frame's choice limits the candidates of the next.
 */
#include "posekit/facetrackers/MouthContourFitterV2.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/MouthModelGenerator.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QFile>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace IO {
// A declaration is enough here, as the type only serves as a template argument of Debug::Error.
class IOError;
}

// The checked expressions keep the spelling that their failure messages carry.
// clang-format off
#define PK_REQUIRE_TRANSITION_ROW() DEBUG_PRECONDITION(index < _model_transitions->rows())
// clang-format on

namespace FaceTrackerPack {

using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// Means that no candidate has been found yet; the comparisons are strict, so a candidate must cost
// less than this to be chosen.
constexpr double kMaxCost = std::numeric_limits<double>::max();

// Callers pass their own __LINE__, so the error points at the check that failed and not at this
// helper.
[[noreturn]] void invalidOffsetsFile(const QString& path, int line)
{
  throw Debug::Error<MouthContourFitterV2>("MouthContourFitterV2", "Invalid offsets file", path,
                                           Debug::CodeLocation(line, __FILE__,
                                                               "FaceTrackerPack::MouthContourFitterV2::computeOffsets"));
}

} // namespace

MouthContourFitterV2::MouthContourFitterV2(const std::vector<int>& template_point_indices)
    : _fitting_cost(std::make_unique<MouthFittingCost>(template_point_indices))
{
}

MouthContourFitterV2::~MouthContourFitterV2() = default;

// The order is fixed: loadStateTransistions demands _models_computed and takes the table size from
// _models. The final resize sets only added flags to true; flags that already exist keep their
// values.
void MouthContourFitterV2::initialise(const std::shared_ptr<const ShapeModel>& shape_model,
                                      const std::vector<dVector3>& h_reference_points)
{
  MouthModelGenerator generator(*shape_model, 4);
  generator.computeModelsFromFileDefinition(mouthContourFilePath(QString::fromLatin1(kMouthShapesFile)),
                                            h_reference_points, _models);
  _models_computed = true;
  computeOffsets();
  loadStateTransistions();
  _trackable_models.resize(_models.size(), true);
}

void MouthContourFitterV2::fitMouthContours(const Image& image, const Pose& head_pose,
                                            const std::vector<SurfacePtr>& surfaces, double jaw_motion,
                                            const ShapeModel* /*shape_model*/, MouthV2& result)
{
  DEBUG_PRECONDITION(_models.size() > 0);
  _fitting_cost->setCostSurfaces(surfaces);
  _fitting_cost->prepareMouthImages(image, head_pose);
  _current_model = 0;
  // Only the score is reset, so last frame's cost cannot compete with this frame's, while the
  // mouth itself stays as the fallback.
  _best_mouth.setScore(kMaxCost);
  // Must run before the loop, while _best_model_index still names the previous frame's winner;
  // tryOneModel may change it.
  computeTrackableMouthShapes(_best_model_index, jaw_motion);

  const auto& chain = image.transformChain();
  // image_step is the image movement of the head's origin for one offset step towards negative y.
  // This single vector is scaled for all offsets, which spares projecting each shifted contour
  // again.
  const dVector2 a = chain.l_from_w(head_pose.transformPoint(dVector3(0.0, _offset_step, 0.0)));
  const dVector2 b = chain.l_from_w(head_pose.transformPoint(dVector3(0.0, 0.0, 0.0)));
  const dVector2 image_step = b - a;
  // The member is the loop counter because tryOneModel reads it. Afterwards it equals
  // _models.size(), so a further direct call to tryOneModel throws until it is set again.
  for (_current_model = 0; _current_model < _models.size(); ++_current_model)
    if (_current_model < _trackable_models.size() && _trackable_models[_current_model])
      tryOneModel(image, head_pose, image_step);
  result = _best_mouth;
}

// Works on a copy of the state, so the catalogue keeps its own scores and offsets. Angles and
// projection are computed once per state, as an offset only adds a shift to the projected points.
void MouthContourFitterV2::tryOneModel(const Image& image, const Pose& head_pose, const dVector2& image_step)
{
  const unsigned k = _current_model;
  if (k >= _models.size())
    throw Debug::Error<MouthContourFitterV2>("MouthContourFitterV2", "No more models to try", DEBUG_CODE_LOCATION);
  MouthV2 candidate = _models[k];
  MouthV2 best = _best_mouth;
  int best_index = 0;
  std::vector<double> angles;
  std::vector<dVector2> projected;
  candidate.incidenceAngles(image.transformChain(), head_pose, angles);
  candidate.projectHShape(image.transformChain(), head_pose, projected);
  if (k >= _model_offsets.size())
    throw std::out_of_range("invalid vector<T> subscript");
  std::vector<dVector2> shifted(projected.size());
  for (const dVector2& offset : _model_offsets[k]) {
    const double o = offset[1];
    // With a step of 0.002, an offset of 0.004 and image_step (0, 3), the contour moves by (0, 6).
    // The head offset below is −o because image_step points towards negative y, so both describe
    // the same movement.
    const dVector2 image_offset = image_step * (o / _offset_step);
    candidate.setPcaOffset(image_offset);
    candidate.setHOffset(dVector2(0.0, -o));
    for (std::size_t i = 0; i < projected.size(); ++i)
      shifted[i] = projected[i] + image_offset;
    candidate.setScore(_fitting_cost->cost(shifted, angles));
    // A NaN cost compares false and is never taken. best_index counts only once this branch has
    // run, since the update below needs a score lower than the one best started with.
    if (candidate.score() < best.score()) {
      best = candidate;
      best_index = static_cast<int>(k);
    }
  }
  if (_best_mouth.score() > best.score()) {
    _best_mouth = best;
    _best_model_index = best_index;
  }
}

void MouthContourFitterV2::computeTrackableMouthShapes(int index_in, double jaw_motion)
{
  DEBUG_PRECONDITION(_model_transitions != nullptr);
  // A negative index becomes a huge unsigned value, so the row check rejects it too.
  const auto index = static_cast<unsigned>(index_in);
  PK_REQUIRE_TRANSITION_ROW();
  const double threshold = mouthMotionTransitionThreshold().value();
  const unsigned columns = _model_transitions->cols();
  // A motion equal to the threshold already counts as moving. So does NaN, which then fails both
  // bounds and allows no state.
  if (threshold > std::fabs(jaw_motion)) {
    for (unsigned n = 0; n < columns && n < _trackable_models.size(); ++n)
      _trackable_models[n] = (*_model_transitions)(index, n) > 0.0;
    return;
  }
  _trackable_models.assign(columns, false);
  // Both bounds are exclusive: with 0.001 and 0.005 a motion of 0.003 passes and 0.005 does not.
  for (unsigned n = 0; n < columns; ++n)
    _trackable_models[n] = (*_model_transitions_motion_min)(index, n) < jaw_motion &&
                           jaw_motion < (*_model_transitions_motion_max)(index, n);
}

// Parses into a local list and stores it together with the step at the end, so a bad file leaves
// the previous offsets in place.
void MouthContourFitterV2::computeOffsets()
{
  const QString path = mouthContourFilePath(QString::fromLatin1(kMouthOffsetsFile));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw Debug::Error<IO::IOError>("IO::IOError", "Unable to open file: ", path, DEBUG_CODE_LOCATION);
  std::istringstream in(file.readAll().toStdString());
  int count = 0;
  double step = 0.0;
  if (!(in >> count) || count < 1 || count > MouthModelGenerator::kMaxStates)
    invalidOffsetsFile(path, __LINE__);
  if (!(in >> step) || !std::isfinite(step) || !(step > 0.0))
    invalidOffsetsFile(path, __LINE__);
  std::vector<std::vector<dVector2>> offsets(static_cast<std::size_t>(count));
  for (std::vector<dVector2>& list : offsets) {
    double lo = 0.0, hi = 0.0;
    // A highest offset below the lowest is accepted and gives an empty list; that state then
    // offers no candidate.
    if (!(in >> lo >> hi) || !std::isfinite(lo) || !std::isfinite(hi))
      invalidOffsetsFile(path, __LINE__);
    // Repeated addition, as the states were tuned with: a bound that the sum passes by a
    // rounding error is not reached.
    for (double v = lo; hi >= v; v += step) {
      // Tested before adding, so 100 offsets pass and the 101st throws. The cap also ends the loop
      // when the step is too small to change v.
      if (list.size() == static_cast<std::size_t>(kMaxOffsetsPerState))
        invalidOffsetsFile(path, __LINE__);
      // With lo = 0, step 0.1 and hi = 0.3 the third sum is 0.30000000000000004, so the list is 0,
      // 0.1, 0.2.
      list.push_back(dVector2(0.0, v));
    }
  }
  _model_offsets = std::move(offsets);
  _offset_step = step;
}

void MouthContourFitterV2::readTable(const QString& file_name, ov::matrix::dMatrix& table)
{
  const QString path = mouthContourFilePath(file_name);
  std::string text;
  IO::FileUtils::readAsciiFile(path, text);
  std::istringstream in(text);
  const unsigned n = table.rows() * table.cols();
  double* values = table.data();
  unsigned read = 0;
  // The count is tested before the extraction, so surplus numbers stay unread, and a failed
  // extraction is not counted.
  for (double v = 0.0; read < n && (in >> v); ++read)
    values[read] = v;
  if (read < n) {
    // Zero closes a transition in computeTrackableMouthShapes: the still table needs a value above
    // 0, and two zero bounds admit no motion. With 3 states, a file of 7 numbers closes the last
    // two entries of the last row.
    for (unsigned i = read; i < n; ++i)
      values[i] = 0.0;
    Debug::logMessage("WARNING: " + path.toStdString() + " holds " + std::to_string(read) + " of " +
                          std::to_string(n) + " transition values; the rest are 0",
                      DEBUG_CODE_LOCATION);
  }
}

// In all three tables the row is the previous frame's state and the column the candidate, hence
// the square size.
void MouthContourFitterV2::loadStateTransistions()
{
  DEBUG_PRECONDITION(_models_computed);
  const auto n = static_cast<unsigned>(_models.size());
  _model_transitions = std::make_unique<ov::matrix::dMatrix>(n, n);
  _model_transitions_motion_max = std::make_unique<ov::matrix::dMatrix>(n, n);
  _model_transitions_motion_min = std::make_unique<ov::matrix::dMatrix>(n, n);
  readTable(QString::fromLatin1(kMouthTransitionsFile), *_model_transitions);
  readTable(QString::fromLatin1(kMouthTransitionsMotionMaxFile), *_model_transitions_motion_max);
  readTable(QString::fromLatin1(kMouthTransitionsMotionMinFile), *_model_transitions_motion_min);
}

} // namespace FaceTrackerPack
