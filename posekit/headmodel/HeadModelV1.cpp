/*
 * Builds a head model from captured views: each view's landmarks drive a joint fit of view poses
 * and face shape, the result is committed to the mesh, and the mesh is tinted with a mean colour
 * sampled from the views. load and deserialize run these steps in that order: fit, commit, colour.
 * The order matters because the commit copies what the fit left in the optimal set, and the
 * colouring projects the committed mesh at the committed poses. addView, cloneFrom and loadRawData
 * run none of the steps, so the mesh stays as it was after them.
 */
#include "posekit/headmodel/HeadModelV1.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/FaceModelUtils.h"
#include "posekit/headmodel/PoseEstimation.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/outputdata/FaceLandmarkIds.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace RenderedHeadModelPack {

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;

const char* const kFit = "RenderedHeadModelPack::HeadModelV1::computeOptimalHeadModelParameters";
/// The most fits of the growing shape prior: its weight has grown at least 130-fold by then.
constexpr int kPriorRounds = 100;

// Serves both the joint fit and the single-view refits, so the logged line is the one below
// whichever of them failed.
void warnFitFailed()
{
  Debug::logMessage("WARNING: Fail to compute poses and shape",
                    Debug::CodeLocation(__LINE__, "headmodel", kFit));
}

[[noreturn]] void throwHeadModelError(const std::string& message, int line, const char* function)
{
  throw Debug::Error<HeadModelV1>("HeadModelV1", message.c_str(),
                                  Debug::CodeLocation(line, "headmodel", function));
}

// ---- Stream form ---------------------------------------------------------------

void savePose(QDataStream& stream, const dEuclidean3D& pose)
{
  // Four quaternion values, then three of translation; loadPoses reads its seven values back in
  // this order.
  for (unsigned i = 0; i < 4; ++i)
    ov::io::save(stream, pose.rotation()[i]);
  for (unsigned i = 0; i < 3; ++i)
    ov::io::save(stream, pose.translation()[i]);
}

void saveCoefficients(QDataStream& stream, const HeadModelV1::Coefficients& c)
{
  // Absent coefficients are written as an empty list, which loadCoefficients turns back into
  // nullopt; a present but empty list therefore also comes back as absent.
  ov::io::save(stream, c ? *c : std::vector<double>());
}

void savePoses(QDataStream& stream, const HeadModelV1::Poses& poses)
{
  ov::io::saveAs<quint32>(stream, poses.size());
  for (const dEuclidean3D& p : poses)
    savePose(stream, p);
}

HeadModelV1::Coefficients loadCoefficients(QDataStream& stream)
{
  std::vector<double> c;
  ov::io::load(stream, c);
  if (c.empty())
    return std::nullopt;
  return c;
}

HeadModelV1::Poses loadPoses(QDataStream& stream)
{
  quint32 count = 0;
  ov::io::load(stream, count);
  // A pose takes seven doubles of 8 bytes, so a count of 3 asks for 168 bytes. The check comes
  // before the loop that trusts the count.
  ov::io::detail::requireStreamHolds(stream, count, 7 * 8);
  HeadModelV1::Poses poses;
  for (quint32 i = 0; i < count; ++i) {
    double v[7];
    for (double& x : v)
      ov::io::load(stream, x);
    // The unit check of rotation quaternions; w >= 0 afterwards.
    poses.emplace_back(ov::projgeom::RotationQuaternion<double>(v[0], v[1], v[2], v[3]),
                       dVector3(v[4], v[5], v[6]));
  }
  return poses;
}

// The projections of the vertices at a pose through a chain, and their bounding
// rectangle (rounded minimum and maximum).
ov::geom::iRect2D projectedBounds(const std::vector<ov::vector::fVector3>& vertices,
                                  const dEuclidean3D& pose,
                                  const ov::image::coords::ImageTransformChain& chain)
{
  // The extremes start reversed, so the first finite projection replaces all four.
  double x0 = std::numeric_limits<double>::max(), y0 = x0;
  double x1 = -std::numeric_limits<double>::max(), y1 = x1;
  for (const auto& v : vertices) {
    const dVector2 p = chain.p_from_c(pose.transformPoint(dVector3(v.x(), v.y(), v.z())));
    x0 = std::min(x0, p.x());
    y0 = std::min(y0, p.y());
    x1 = std::max(x1, p.x());
    y1 = std::max(y1, p.y());
  }
  if (vertices.empty() || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
      !std::isfinite(y1))
    return ov::geom::iRect2D();
  // A quarter of the int32 range on either side keeps the width and height below from overflowing:
  // the widest span is 2 × 536870911 = 1073741822, which still fits.
  const double limit = std::numeric_limits<std::int32_t>::max() / 4;
  auto clampRound = [limit](double v) {
    return static_cast<std::int32_t>(std::lround(std::clamp(v, -limit, limit)));
  };
  const std::int32_t ix0 = clampRound(x0), iy0 = clampRound(y0);
  return ov::geom::iRect2D(ix0, iy0, clampRound(x1) - ix0, clampRound(y1) - iy0);
}

// Right and bottom edges are exclusive: columns 10 to 29 and 25 to 34 give x0 = 25, x1 = 30 and a
// width of 5. Rectangles that merely touch give an empty one, which applyTextures tests for.
ov::geom::iRect2D intersection(const ov::geom::iRect2D& a, const ov::geom::iRect2D& b)
{
  const std::int32_t x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
  const std::int32_t x1 = std::min(a.x() + a.cols(), b.x() + b.cols());
  const std::int32_t y1 = std::min(a.y() + a.rows(), b.y() + b.rows());
  if (x1 <= x0 || y1 <= y0)
    return ov::geom::iRect2D();
  return ov::geom::iRect2D(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

// The mesh made here is the _object that rendering, fitting and colouring all work on. The weights
// go by position with _landmark_ids, so the two lists must keep the same order and length.
HeadModelV1::HeadModelV1()
    : Proxy<RenderPack::HeadModelMesh>(std::make_shared<RenderPack::HeadModelMesh>()),
      _landmark_ids(ov::eod::landmarkIdsCore()), _point_importance_weight{1.0, 1.0, 1.0, 1.0,
                                                                          1.0, 1.0, 0.5, 0.5}
{
}

HeadModelV1::~HeadModelV1() = default;

void HeadModelV1::cloneFrom(const std::shared_ptr<const HeadModelInterface>& head_model)
{
  DEBUG_PRECONDITION(head_model->version() == version());
  const auto casted_head_model = std::dynamic_pointer_cast<const HeadModelV1>(head_model);
  DEBUG_CONDITION(casted_head_model);
  // Copies both parameter sets, so applyOptimalHeadModelParameters can bring the mesh to the other
  // model's shape without a new fit.
  _raw_data = casted_head_model->_raw_data;
  _c_Rt_hs = casted_head_model->_c_Rt_hs;
  _optimal_c_Rt_hs = casted_head_model->_optimal_c_Rt_hs;
  _shape_coefficients = casted_head_model->_shape_coefficients;
  _optimal_shape_coefficients = casted_head_model->_optimal_shape_coefficients;
}

void HeadModelV1::serialize(QDataStream& stream) const
{
  ov::thread::Lock lock(_mutex);
  // The order of these writes is the stream format; deserialize reads the fields back one by one
  // in the same order.
  ov::io::save(stream, static_cast<quint32>(Header));
  ov::io::save(stream, static_cast<quint32>(version()));
  stream << _raw_data;
  ov::io::saveAs<quint32>(stream, _landmark_ids.size());
  for (const std::int32_t id : _landmark_ids)
    ov::io::save(stream, static_cast<quint32>(id));
  ov::io::save(stream, _shape_prior_weight);
  ov::io::save(stream, _point_importance_weight);
  saveCoefficients(stream, _shape_coefficients);
  savePoses(stream, _c_Rt_hs);
  saveCoefficients(stream, _optimal_shape_coefficients);
  savePoses(stream, _optimal_c_Rt_hs);
}

void HeadModelV1::deserialize(QDataStream& stream, unsigned offset)
{
  DEBUG_PRECONDITION(offset == 0 || offset == 4 || offset == 8);
  const char* const function = "RenderedHeadModelPack::HeadModelV1::deserialize";
  // Everything is read into locals first, and members change only after the last read has
  // succeeded.
  HeadModelRawData raw_data;
  std::vector<qint32> ids;
  double prior = 0.0;
  std::vector<double> weights;
  Coefficients coefficients, optimal_coefficients;
  Poses poses, optimal_poses;
  try {
    // The offset counts bytes already consumed: 0 reads header and version, 4 reads only the
    // version, 8 reads neither.
    if (offset == 0) {
      quint32 header = 0;
      ov::io::load(stream, header);
      DEBUG_PRECONDITION(header == HeadTrackerPack::HeadModelInterface::Header);
    }
    if (offset <= 4) {
      quint32 version = 0;
      ov::io::load(stream, version);
      DEBUG_PRECONDITION(version == this->version());
    }
    stream >> raw_data;
    ov::io::load(stream, ids);
    ov::io::load(stream, prior);
    ov::io::load(stream, weights);
    coefficients = loadCoefficients(stream);
    poses = loadPoses(stream);
    optimal_coefficients = loadCoefficients(stream);
    optimal_poses = loadPoses(stream);
  } catch (const ov::exception::LoadException& e) {
    throwHeadModelError(e.message().toStdString(), __LINE__, function);
  }

  ov::thread::Lock lock(_mutex);
  // Views go straight into the raw data, not through addView, so the model's id does not change
  // here.
  for (const HeadModelRawDataSingleViewPtr& view : raw_data.views())
    _raw_data.addView(view);
  _landmark_ids.assign(ids.begin(), ids.end());
  _shape_prior_weight = prior;
  _point_importance_weight = std::move(weights);
  _shape_coefficients = std::move(coefficients);
  _c_Rt_hs = std::move(poses);
  _optimal_shape_coefficients = std::move(optimal_coefficients);
  _optimal_c_Rt_hs = std::move(optimal_poses);
  // With views present, the fit restarts from the loaded committed poses and overwrites the loaded
  // optimal ones. Without views it returns at once, and the next call commits the optimal set as
  // loaded.
  computeOptimalHeadModelParameters();
  applyOptimalHeadModelParameters();
  applyTextures();
}

void HeadModelV1::render(RenderPack::Renderer& renderer)
{
  if (_appearance.visible)
    _object->render(renderer);
}

void HeadModelV1::load(const ov::string::String& file_name)
{
  ov::thread::Lock lock(_mutex);
  // Loading into a local keeps the current views and parameters if the file cannot be read. Both
  // parameter sets are then dropped, so the fit starts from zero coefficients and fresh poses, not
  // from those of the former views.
  HeadModelRawData raw_data;
  raw_data.load(file_name);
  _raw_data = std::move(raw_data);
  _shape_coefficients.reset();
  _optimal_shape_coefficients.reset();
  _c_Rt_hs.clear();
  _optimal_c_Rt_hs.clear();
  computeOptimalHeadModelParameters();
  applyOptimalHeadModelParameters();
  applyTextures();
}

void HeadModelV1::save(const ov::string::String& file_name) const
{
  _raw_data.save(file_name, true, false);
}

void HeadModelV1::loadRawData(const ov::string::String& file_name)
{
  ov::thread::Lock lock(_mutex);
  // The poses belong to the former views by index, so they must go when the views change; viewPose
  // then falls back to the captured poses.
  _shape_coefficients.reset();
  _optimal_shape_coefficients.reset();
  _c_Rt_hs.clear();
  _optimal_c_Rt_hs.clear();
  _raw_data.load(file_name);
}

void HeadModelV1::addView(const HeadModelRawDataSingleView& view)
{
  addView(std::make_shared<HeadModelRawDataSingleView>(view));
}

void HeadModelV1::addView(const HeadModelRawDataSingleViewPtr& view)
{
  // Must be tested before the view is added, as the count is no longer zero afterwards.
  if (_raw_data.numViews() == 0)
    _id = ov::uuid::Uuid::create();
  _raw_data.addView(view);
}

const HeadModelRawDataSingleViewPtr& HeadModelV1::view(unsigned i) const
{
  if (i >= _raw_data.numViews())
    throw std::out_of_range("invalid vector<T> subscript");
  return _raw_data.view(i);
}

ov::projgeom::dEuclidean3D HeadModelV1::viewPose(unsigned i) const
{
  ov::thread::Lock lock(_mutex);
  // Views added since the last commit have no committed pose yet: with 2 poses and 3 views, index
  // 2 gets its captured pose. An index past the last view throws from view().
  if (i < _c_Rt_hs.size())
    return _c_Rt_hs[i];
  return view(i)->c_RT_h();
}

bool HeadModelV1::isMeshInsideView(const HeadModelRawDataSingleView& view) const
{
  const ov::geom::iRect2D bounds =
      projectedBounds(_object->faceMesh()->vertices(), view.c_RT_h(), view.transformChain());
  return bounds.isInside(view.rect());
}

std::vector<ov::vector::dVector2>
HeadModelV1::landmarkPoints(const HeadModelRawDataSingleView& view) const
{
  // Yields one point per landmark id, in id order. A landmark the view lacks gets a placeholder,
  // since skipping it would shift later points against the model points and weights.
  std::vector<dVector2> points;
  for (const std::int32_t id : _landmark_ids) {
    const auto it = view.landmarks().find(id);
    points.push_back(it == view.landmarks().end() ? PoseEstimationPack::missingLandmark()
                                                  : it->second.l_point);
  }
  return points;
}

void HeadModelV1::computeOptimalHeadModelParameters()
{
  const unsigned V = numViews();
  if (V == 0)
    return;
  const PoseEstimationPack::ShapeModel model = _object->referencePointPCAModel(5, _landmark_ids);
  std::vector<PoseEstimationPack::Points2> l_points;
  PoseEstimationPack::Chains chains;
  for (const HeadModelRawDataSingleViewPtr& view : _raw_data.views()) {
    l_points.push_back(landmarkPoints(*view));
    chains.push_back(view->transformChain());
  }
  // The starting shape is the last optimal one, else the committed one, else five zeros, matching
  // the five components requested from the model above.
  if (!_optimal_shape_coefficients)
    _optimal_shape_coefficients =
        _shape_coefficients ? *_shape_coefficients : std::vector<double>(5, 0.0);

  const PoseEstimationPack::Points3 mean = _object->hLandmarks(_landmark_ids);
  _optimal_c_Rt_hs = _c_Rt_hs;
  // Committed poses are reused, and only views beyond them get a starting pose from the mesh's
  // landmarks. With 2 poses and 4 views, t runs over 2 and 3. The result is ignored because the
  // joint fit needs one pose per view even if this estimate fails.
  while (_optimal_c_Rt_hs.size() < V) {
    const std::size_t t = _optimal_c_Rt_hs.size();
    dEuclidean3D pose;
    (void)PoseEstimationPack::computePoseWithRefinement(mean, l_points[t], chains[t], pose);
    _optimal_c_Rt_hs.push_back(pose);
  }

  double w = _shape_prior_weight;
  // Each round is a whole fit on the builder's thread, which the engine waits for when it
  // stops: the rounds end also once the norm no longer falls, or after kPriorRounds.
  double previous_norm = std::numeric_limits<double>::infinity();
  for (int round = 1;; ++round) {
    // The round writes to locals, so a failed fit leaves the previous round's values in place; a
    // successful one becomes the start of the next round.
    Poses poses;
    std::vector<double> coefficients;
    if (!PoseEstimationPack::computePosesAndShapeApriori(
            model, l_points, chains, _optimal_c_Rt_hs, *_optimal_shape_coefficients, w,
            _point_importance_weight, poses, coefficients)) {
      warnFitFailed();
      break;
    }
    _optimal_c_Rt_hs = std::move(poses);
    _optimal_shape_coefficients = std::move(coefficients);
    double n2 = 0.0;
    for (const double c : *_optimal_shape_coefficients)
      n2 += c * c;
    const double n = std::sqrt(n2);
    // The further the norm is above 3, the faster the prior grows, by at least 5 percent. From w =
    // 0.4, a norm of 6 gives a factor of 1.9 and w = 0.76; a norm of 3.1 gives only 0.03, so the
    // floor applies and w = 0.42.
    w *= 1.0 + std::max(0.05, 0.9 * (n - 3.0) / 3.0);
    // Written as a negation so that a NaN norm also ends the loop.
    if (!(n > 3.0))
      break;
    // The round's result is already stored, so giving up here keeps the latest fit although its
    // norm is above 3.
    if (!(n < previous_norm) || round >= kPriorRounds || !std::isfinite(w)) {
      Debug::logMessage("WARNING: The shape coefficients' norm stays at " + std::to_string(n) +
                            " after " + std::to_string(round) + " fits",
                        Debug::CodeLocation(__LINE__, "headmodel", kFit));
      break;
    }
    previous_norm = n;
  }

  // With the shape now fixed, each view's pose is fitted again on its own; a view whose refit
  // fails keeps its pose from the joint fit.
  PoseEstimationPack::Points3 shape;
  model.computeShape(*_optimal_shape_coefficients, shape);
  for (std::size_t i = 0; i < _optimal_c_Rt_hs.size() && i < V; ++i) {
    dEuclidean3D pose;
    if (PoseEstimationPack::computePoseWithRefinement(shape, l_points[i], chains[i], pose))
      _optimal_c_Rt_hs[i] = pose;
    else
      warnFitFailed();
  }
}

void HeadModelV1::applyOptimalHeadModelParameters()
{
  // load and deserialize already hold this lock when they call in, which works because the mutex
  // is recursive.
  ov::thread::Lock lock(_mutex);
  _c_Rt_hs = _optimal_c_Rt_hs;
  _shape_coefficients = _optimal_shape_coefficients;
  _object->setShape(_shape_coefficients ? *_shape_coefficients : std::vector<double>());
  dEuclidean3D T;
  // T is computed from the reference points of the new shape, so setShape has to come first.
  HeadModelPack::FaceModelUtils::computeReferencePointsAdjustmentTransform(
      _object->referencePoints(), T);
  _object->transform(T);
  // Moving the mesh by T alone would shift it in every view. Composing each pose with the inverse
  // cancels that, as P(T⁻¹(T x)) = P x: if T moves a vertex from z = 5 to z = 3, A adds the 2 back
  // before P applies. The optimal poses are left without this adjustment.
  const dEuclidean3D A = T.inverse();
  for (dEuclidean3D& P : _c_Rt_hs)
    P = P.compose(A);
}

void HeadModelV1::applyTextures()
{
  const std::shared_ptr<RenderPack::TriMesh>& face = _object->faceMesh();
  face->clearTextures();
  const std::vector<ov::vector::fVector3>& vertices = face->vertices();
  if (numViews() == 0) {
    face->_appearance.colour = ov::vector::fVector4(1.0f, 1.0f, 1.0f, 1.0f);
    _object->object()->_appearance.colour = ov::vector::fVector4(1.0f, 1.0f, 1.0f, 1.0f);
    return;
  }
  double sum[3] = {0.0, 0.0, 0.0};
  for (unsigned i = 0; i < numViews(); ++i) {
    const HeadModelRawDataSingleView& view = *_raw_data.view(i);
    // Cutting the projected face to the view's rectangle keeps the pixel loop within the image.
    const ov::geom::iRect2D R =
        intersection(projectedBounds(vertices, viewPose(i), view.transformChain()), view.rect());
    if (R.isEmpty())
      throwHeadModelError("Could not extract texture image", __LINE__,
                          "RenderedHeadModelPack::HeadModelV1::applyTextures");
    // The central half of the region, as the texture image cut from it would have it.
    const std::int32_t x0 = R.x() + R.cols() / 4, y0 = R.y() + R.rows() / 4;
    // A region 200 pixels wide starting at x = 100 is sampled over columns 150 to 249, which
    // leaves out the borders where background is likelier.
    const std::int32_t cols = R.cols() / 2, rows = R.rows() / 2;
    double channel[3] = {0.0, 0.0, 0.0};
    for (std::int32_t y = y0; y < y0 + rows; ++y) {
      const unsigned char* row = view.rowPointer(y);
      for (std::int32_t x = x0; x < x0 + cols; ++x)
        for (unsigned c = 0; c < 3; ++c)
          channel[c] += row[3 * x + c];
    }
    // A region one pixel wide or high halves to no pixels, and the test on count then avoids a
    // division by zero. Averaging per view first gives views equal weight whatever the size of
    // their regions.
    const double count = static_cast<double>(cols) * rows;
    for (unsigned c = 0; c < 3; ++c)
      sum[c] += count > 0 ? channel[c] / count : 0.0;
  }
  // Divides by the number of views and maps 0 to 255 onto 0 to 1: two views with channel means of
  // 100 and 155 sum to 255, and 255 / 510 gives 0.5.
  const double scale = 1.0 / (numViews() * 255.0);
  const ov::vector::fVector4 colour(static_cast<float>(sum[0] * scale),
                                    static_cast<float>(sum[1] * scale),
                                    static_cast<float>(sum[2] * scale), 1.0f);
  face->_appearance.colour = colour;
  _object->object()->_appearance.colour = colour;
}

} // namespace RenderedHeadModelPack
