/*
 * Remembers head poses in cells of rotation and depth and draws pose guesses from them. addPose
 * turns a pose into an integer key, updates that cell and moves its entry along a list ordered by
 * visits. A new reference pose only marks the orders as stale; the next hypothesis call sorts by
 * distance and copies both orders into vectors, from which later calls draw by random index until
 * the next re-sort. Stored angles are in radians, while the cell bounds and prefill offsets are in
 * degrees, so conversions happen where the two meet.
 */
#include "posekit/headmodel/DiscretizedPoseMatrix.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/numerics/RotationOrder.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cmath>
#include <mutex>

// The tree of the search prefill table, made by the resource compiler.
int qInitResources_discretizedposematrix();
int qCleanupResources_discretizedposematrix();

namespace HeadTrackerPack {

const ov::io::EmbeddedResourceRoot& searchPrefillResourceRoot()
{
  // A function-local static is built once, at the first call, even when several threads arrive
  // together.
  static const ov::io::EmbeddedResourceRoot root("/resource_zezarededuzuzi_discretizedposematrix",
                                                 &qInitResources_discretizedposematrix,
                                                 &qCleanupResources_discretizedposematrix);
  return root;
}

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
constexpr const char* kFileName = "search_prefill.txt";
constexpr const char* kPrefillFunction =
    "HeadTrackerPack::DiscretizedPoseMatrix::SearchPrefill::SearchPrefill";

dVector3 eulerAngles(const dEuclidean3D& pose)
{
  return pose.rotation().toEulerAngles(ov::geom::RotationOrder::XYZ);
}

dEuclidean3D poseFrom(const dVector3& angles, const dVector3& translation)
{
  return dEuclidean3D(ov::projgeom::ops::toRotationQuaternion(angles, ov::geom::RotationOrder::XYZ),
                      translation);
}

std::string embeddedPrefillPath()
{
  return searchPrefillResourceRoot().filePath(QString::fromLatin1(kFileName)).toStdString();
}

} // namespace

// ---- Search prefill ---------------------------------------------------------------

DiscretizedPoseMatrix::SearchPrefill::SearchPrefill() : SearchPrefill(embeddedPrefillPath()) {}

DiscretizedPoseMatrix::SearchPrefill::SearchPrefill(const std::string& path)
{
  QFile file(QString::fromStdString(path));
  // A missing table is no error: the built-in records replace it. Only a file that exists but
  // cannot be opened throws.
  if (!QFileInfo::exists(file.fileName())) {
    Debug::logMessage(std::string("WARNING: Resource file: ") + kFileName +
                          " could not be loaded! Using default prefill settings.",
                      Debug::CodeLocation(__LINE__, "discretizedposematrix", kPrefillFunction));
    records = defaults();
    return;
  }
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw Debug::Error<IO::AbstractSaveable>(
        "LoadSaveError", ("Could open file: " + path).c_str(), std::string(),
        Debug::CodeLocation(__LINE__, "discretizedposematrix", kPrefillFunction));
  QTextStream in(&file);
  in.readLine();
  // Token by token, so that a damaged table can neither stall the reader nor shift the
  // records after the damage.
  const QStringList tokens = in.readAll().split(QRegularExpression(QStringLiteral("\\s+")),
                                                Qt::SkipEmptyParts);
  // Six tokens give two records, the second made of tokens 4 and 5 and two zeros. A file with
  // nothing after its header gives no records at all.
  for (int i = 0; i < tokens.size(); i += 4) {
    double v[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 4 && i + k < tokens.size(); ++k) {
      bool ok = false;
      const double value = tokens[i + k].toDouble(&ok);
      v[k] = ok ? value : 0.0;
    }
    records.push_back({v[0], v[1], v[2], v[3]});
  }
}

std::vector<DiscretizedPoseMatrix::SearchPrefill::Record>
DiscretizedPoseMatrix::SearchPrefill::defaults()
{
  return {{0, 0, 45, 0},  {0, 0, -45, 0},  {0, 20, 0, 0},   {0, -20, 0, 0},
          {0, 20, 45, 0}, {0, 20, -45, 0}, {0, -20, 45, 0}, {0, -20, -45, 0}};
}

// ---- The matrix ---------------------------------------------------------------------

DiscretizedPoseMatrix::DiscretizedPoseMatrix(std::shared_ptr<SearchStateV2Settings> settings,
                                             const dVector3& min_rotation,
                                             const dVector3& max_rotation, double min_depth,
                                             double max_depth)
    : _settings(std::move(settings))
{
  Cells& m = _pose_matrix;
  m.min_depth = min_depth;
  m.max_depth = max_depth;
  m.min_rotation = min_rotation;
  m.max_rotation = max_rotation;
  const int divisions[3] = {_settings->numDivisionsRX().value(), _settings->numDivisionsRY().value(),
                            _settings->numDivisionsRZ().value()};
  for (unsigned i = 0; i < 3; ++i) {
    const double range = m.max_rotation[i] - m.min_rotation[i];
    // The ranges and division counts must be positive. A range of 180 degrees in 9 divisions gives
    // cells of 20 degrees and, by the next line, 9 cells.
    m.cell[i] = range / divisions[i];
    m.n[i] = static_cast<std::int32_t>(std::ceil(range / m.cell[i]));
  }
  m.depth_cell = (m.max_depth - m.min_depth) / _settings->numDivisionsTZ().value();
  m.n_t = static_cast<std::int32_t>(std::ceil((m.max_depth - m.min_depth) / m.depth_cell));
  // The product of the four cell counts is computed in 32 bits, so the settings must keep it below
  // 2^31.
  m._max_key = m.n[0] * m.n[1] * m.n[2] * m.n_t;
  clear();
}

DiscretizedPoseMatrix::~DiscretizedPoseMatrix() = default;

bool DiscretizedPoseMatrix::key(const dEuclidean3D& pose, std::int32_t& key) const
{
  const Cells& m = _pose_matrix;
  const dVector3 angles = eulerAngles(pose) * kDegrees;
  const double t = pose.translation().z();
  // Written as a negated range test so that a NaN angle is rejected too; the depth test below
  // works the same way.
  for (unsigned i = 0; i < 3; ++i)
    if (!(angles[i] >= m.min_rotation[i] && angles[i] <= m.max_rotation[i]))
      return false;
  if (!(t >= m.min_depth && t <= m.max_depth))
    return false;
  std::int32_t index[3];
  for (unsigned i = 0; i < 3; ++i)
    index[i] = static_cast<std::int32_t>(std::floor((angles[i] - m.min_rotation[i]) / m.cell[i]));
  const auto index_t = static_cast<std::int32_t>(std::floor((t - m.min_depth) / m.depth_cell));
  // Mixed-radix number with Z changing fastest, then Y, X and depth. With 3, 4 and 5 cells in X, Y
  // and Z, the cell X 1, Y 2, Z 3, depth 1 has key 3 + 5·2 + 20·1 + 60·1 = 93.
  key = index[2] + m.n[2] * index[1] + m.n[1] * m.n[2] * index[0] +
        m.n[0] * m.n[1] * m.n[2] * index_t;
  return true;
}

void DiscretizedPoseMatrix::addPose(const dEuclidean3D& pose, std::int32_t count)
{
  std::int32_t key = 0;
  if (!this->key(pose, key))
    return;
  DEBUG_PRECONDITION(key >= 0 && key <= _pose_matrix._max_key);

  // Creates the voxel with count 0 when the key is new, which the test for 0 below relies on.
  Voxel& voxel = _pose_matrix.voxels[key];
  const dVector3 rotation = eulerAngles(pose);
  voxel.rotation = rotation;
  voxel.translation = pose.translation();
  if (voxel.count == 0) {
    voxel.count = count == -1 ? 1 : count;
    _count_list.push_front({key, voxel.rotation, voxel.translation, voxel.count, -1.0});
    voxel.entry = _count_list.begin();
    return;
  }
  voxel.count = count == -1 ? voxel.count + 1 : count;
  // Restores the ascending order by walking back from the entry's own place. With counts 1, 1, 2,
  // 3, a visit to the first raises it to 2; the walk stops at 3 and the entry lands just before
  // it.
  auto stop = voxel.entry;
  while (stop != _count_list.end() && stop->count <= voxel.count)
    ++stop;
  voxel.entry->count += 1;
  // Splicing relinks the node without copying it, so the iterator kept in the voxel stays valid.
  _count_list.splice(stop, _count_list, voxel.entry);
}

std::int32_t DiscretizedPoseMatrix::voxelCount(std::int32_t key) const
{
  // Looks up with find, since operator[] would create a voxel for an unknown key.
  const auto it = _pose_matrix.voxels.find(key);
  return it == _pose_matrix.voxels.end() ? -1 : it->second.count;
}

void DiscretizedPoseMatrix::resort()
{
  // Works on a copy, so the order by visits survives the sort by distance.
  _distance_list = _count_list;
  const dVector3 reference = eulerAngles(_reference);
  const double reference_t = _reference.translation().z();
  for (Entry& e : _distance_list) {
    const double da = e.rotation[0] - reference[0];
    const double db = e.rotation[1] - reference[1];
    const double dc = e.rotation[2] - reference[2];
    // Adds metres to radians with a weight: 0.1 m of depth counts as much as 0.15 rad, about 8.6
    // degrees. Sideways and vertical position play no part.
    const double dt = 1.5 * (e.translation.z() - reference_t);
    e.distance = std::sqrt(da * da + dt * dt + db * db + dc * dc);
  }
  // list::sort is stable, so entries at equal distance stay in order of visits, least visited
  // first.
  _distance_list.sort([](const Entry& a, const Entry& b) { return a.distance < b.distance; });
}

dEuclidean3D DiscretizedPoseMatrix::poseOf(const Entry& entry)
{
  return poseFrom(entry.rotation, entry.translation);
}

double DiscretizedPoseMatrix::normal()
{
  // Box–Muller: one pair of uniform numbers gives two normal numbers; the second waits.
  if (_normal_cached) {
    _normal_cached = false;
    return _normal_rho * std::sin(_normal_angle);
  }
  BoostRNG& rng = BoostRNG::instance();
  double u[2];
  {
    // One lock covers both numbers, so a pair always comes from neighbouring draws. The engine
    // yields 31-bit integers, which the factor 2^-31 maps to 0 up to but not including 1.
    ov::thread::Lock lock(rng.mutex());
    for (double& v : u) {
      do
        v = static_cast<double>(rng.engine()()) * (1.0 / 2147483648.0);
      while (v >= 1.0);
    }
  }
  _normal_angle = 2.0 * 3.14159265358979323846 * u[0];
  // u is below 1, so 1 - u is above 0 and the logarithm stays finite.
  _normal_rho = std::sqrt(-2.0 * std::log(1.0 - u[1]));
  _normal_cached = true;
  return _normal_rho * std::cos(_normal_angle);
}

std::size_t DiscretizedPoseMatrix::randomIndex(std::size_t size)
{
  const double z = normal();
  // Scales the normal value so that 2.5 deviations span the whole list. For size 10, |z| = 0.6
  // gives 2.4 and index 2; |z| = 2.6 gives 10, which the modulo wraps to 0. Size must not be 0.
  const auto i = static_cast<std::size_t>(std::floor(std::fabs(z) * static_cast<double>(size) / 2.5));
  return i % size;
}

bool DiscretizedPoseMatrix::generateHeadPoseHypothesis(float frame_rate, dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(frame_rate>0);
  if (_count_list.empty())
    return false;
  if (_resort_pending) {
    resort();
    _hypothesis_count = 0;
    // Vectors allow draws by index, which the lists do not. They are snapshots: poses added later
    // are not drawn until the next re-sort.
    _near.assign(_distance_list.begin(), _distance_list.end());
    // Reversed, because the list runs from least to most visited and small indices are the
    // likeliest draws.
    _popular.assign(_count_list.rbegin(), _count_list.rend());
    _near_remaining = 10;
    _popular_remaining = 0;
    pose = poseOf(_near.front());
    // A setting of 10 at 30 frames a second gives 10 × 30 / 10 = 30 hypotheses for each step of
    // the shift.
    const double period = static_cast<double>(static_cast<float>(_settings->distributionChangePeriod().value())) *
                          static_cast<double>(frame_rate) / 10.0;
    // Below one hypothesis a step (a slow camera with a short period), every block would
    // divide by zero: the shift then moves one popular draw a hypothesis.
    _period = std::max<std::int32_t>(1, static_cast<std::int32_t>(period));
    _resort_pending = false;
  } else {
    if (_near_remaining == 0 && _popular_remaining == 0) {
      // Plans the next ten draws. At hypothesis 65 with period 30, d is 2, so 8 near draws are
      // followed by 2 popular ones; from 300 on, all ten are popular.
      const double d = std::min(10.0, std::floor(static_cast<double>(_hypothesis_count) / _period));
      _near_remaining = 10 - static_cast<std::int32_t>(d);
      _popular_remaining = static_cast<std::int32_t>(d);
    }
    if (_near_remaining > 0) {
      pose = poseOf(_near[randomIndex(_near.size())]);
      --_near_remaining;
    } else if (_popular_remaining > 0) {
      pose = poseOf(_popular[randomIndex(_popular.size())]);
      --_popular_remaining;
    }
  }
  ++_hypothesis_count;
  return true;
}

void DiscretizedPoseMatrix::setReferencePose(const dEuclidean3D& pose)
{
  _reference = pose;
  // Sorting is put off until the next hypothesis, so several changes in a row cost one sort.
  _resort_pending = true;
  _near_remaining = 10;
  _popular_remaining = 0;
}

void DiscretizedPoseMatrix::initialiseFromPose(const dEuclidean3D& pose)
{
  if (_settings->clearVoxelsAfterAutoInit().value())
    clear();
  // The pose itself enters with one visit. The prefill poses enter with none, so new ones go to
  // the front of the count list and come last among the popular.
  addPose(pose, -1);
  const dVector3 angles = eulerAngles(pose) * kDegrees;
  for (const SearchPrefill::Record& r : _prefill.records) {
    // The offsets are in degrees, so they are added in degrees and the sum is converted back.
    // addPose drops combinations outside the bounds.
    const dVector3 a(angles[0] + r.irx, angles[1] + r.iry, angles[2] + r.irz);
    const dVector3 t(pose.translation().x(), pose.translation().y(), pose.translation().z() + r.itz);
    addPose(poseFrom(a * kRadians, t), 0);
  }
  setReferencePose(pose);
}

void DiscretizedPoseMatrix::clear()
{
  // Voxels hold iterators into the count list, so the two must be emptied together. Set a
  // reference pose before drawing again, as initialiseFromPose does, so that the emptied vectors
  // are rebuilt.
  _pose_matrix.voxels.clear();
  _count_list.clear();
  _popular.clear();
  _distance_list.clear();
  _near.clear();
}

void DiscretizedPoseMatrix::setSettings(const std::shared_ptr<SearchStateV2Settings>& settings)
{
  // The period setting is read at the next re-sort and the clearing switch at the next
  // initialiseFromPose, so new values take effect only then.
  _settings = settings;
}

} // namespace HeadTrackerPack
