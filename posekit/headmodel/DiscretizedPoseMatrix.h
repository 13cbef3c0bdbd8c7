#pragma once
// HeadTrackerPack::DiscretizedPoseMatrix: the memory of where heads have been seen, from
// which the pose search draws its hypotheses. Head rotation (three X-Y-Z Euler angles) and
// depth are cut into cells (voxels); each voxel keeps the last pose that fell into it and
// how often poses did. The voxels are kept by visit count (least visited at the front) and,
// at each re-sort, by distance to a reference pose (the last known one). A hypothesis is a
// stored voxel pose drawn with a bias towards the front of one of the two orders: first
// near the reference, and, as the search goes on without success, more and more among the
// most visited, in blocks of ten. Around a pose taken from a new head model a table of
// offsets, the search prefill, seeds further poses.
//
// Not thread-safe: one searcher uses it, under its worker's lock. The normal draws hold the
// process-wide generator's lock.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace HeadTrackerPack {

class SearchStateV2Settings;

/// The tree of the search prefill, "/resource_zezarededuzuzi_discretizedposematrix":
/// "search_prefill.txt".
const ov::io::EmbeddedResourceRoot& searchPrefillResourceRoot();

class DiscretizedPoseMatrix
{
public:
  /// The depth and rotation offsets seeded around a head model's pose.
  class SearchPrefill
  {
  public:
    struct Record
    {
      double itz = 0.0; ///< depth offset, metres
      double irx = 0.0; ///< Euler angle offsets, degrees
      double iry = 0.0;
      double irz = 0.0;
    };

    /// Reads the embedded table ":/resource_zezarededuzuzi_discretizedposematrix/
    /// search_prefill.txt".
    SearchPrefill();
    /// Reads the table at path: a header line, which is skipped, then four numbers a record
    /// separated by white space; a token that is not a number counts as 0, and a last record
    /// cut short is completed with 0. A missing file logs "WARNING: Resource file:
    /// search_prefill.txt could not be loaded! Using default prefill settings." and gives
    /// defaults().
    /// - throws Debug::Error<IO::AbstractSaveable> "LoadSaveError", "Could open file: "
    ///   and the path, when the file exists but cannot be opened.
    explicit SearchPrefill(const std::string& path);

    /// The eight built-in records: ±45° about Y, ±20° about X, and their four combinations.
    static std::vector<Record> defaults();

    std::vector<Record> records;
  };

  /// A voxel's place in the orders: its key, its pose when the entry was made, its count
  /// and, after a re-sort, its distance to the reference pose (−1 before).
  struct Entry
  {
    std::int32_t key = 0;
    ov::vector::dVector3 rotation; ///< Euler angles, radians
    ov::vector::dVector3 translation;
    std::int32_t count = 0;
    double distance = -1.0;
  };

  /// The cell geometry: rotations in degrees (X, Y, Z Euler angles), depths in metres; the
  /// cell counts come from the settings' numDivisions at this moment.
  DiscretizedPoseMatrix(std::shared_ptr<SearchStateV2Settings> settings,
                        const ov::vector::dVector3& min_rotation,
                        const ov::vector::dVector3& max_rotation, double min_depth,
                        double max_depth);
  ~DiscretizedPoseMatrix();
  DiscretizedPoseMatrix(const DiscretizedPoseMatrix&) = delete;
  DiscretizedPoseMatrix& operator=(const DiscretizedPoseMatrix&) = delete;

  /// Enters a pose inside the bounds (all bounds included; others are ignored). count −1
  /// adds one visit; another count replaces the voxel's. A voxel at count 0 counts as new:
  /// its entry goes to the front of the count list. An entry moves back behind every entry
  /// whose count is not greater than its voxel's new count.
  /// - requires (fatal): "key >= 0 && key <= _pose_matrix._max_key".
  void addPose(const ov::projgeom::dEuclidean3D& pose, std::int32_t count = -1);

  /// The next hypothesis; false, with nothing changed, while no pose is stored. The first
  /// after a re-sort is the voxel nearest the reference pose.
  /// - requires (fatal): "frame_rate>0".
  bool generateHeadPoseHypothesis(float frame_rate, ov::projgeom::dEuclidean3D& pose);

  /// The reference of "near"; the next hypothesis re-sorts.
  void setReferencePose(const ov::projgeom::dEuclidean3D& pose);
  /// Clears when clearVoxelsAfterAutoInit is on, then enters the pose as visited, the
  /// prefill around it at count 0, and makes it the reference.
  void initialiseFromPose(const ov::projgeom::dEuclidean3D& pose);
  /// Forgets every voxel and empties all four orders.
  void clear();
  /// The cell geometry stays as constructed.
  void setSettings(const std::shared_ptr<SearchStateV2Settings>& settings);
  const std::shared_ptr<SearchStateV2Settings>& settings() const noexcept { return _settings; }

  /// A draw from the normal source mapped to an index below size (≥ 1): small indices the
  /// most likely, about 68 % in the first 40 %.
  std::size_t randomIndex(std::size_t size);

  // ---- State, for the searcher's tests.
  /// The key of a pose inside the bounds; false outside.
  bool key(const ov::projgeom::dEuclidean3D& pose, std::int32_t& key) const;
  std::int32_t maxKey() const noexcept { return _pose_matrix._max_key; }
  /// nX, nY, nZ, nT.
  std::array<std::int32_t, 4> cellCounts() const noexcept
  {
    return {_pose_matrix.n[0], _pose_matrix.n[1], _pose_matrix.n[2], _pose_matrix.n_t};
  }
  const std::list<Entry>& countList() const noexcept { return _count_list; }
  /// The count of the voxel of key; −1 when there is none.
  std::int32_t voxelCount(std::int32_t key) const;
  std::int32_t period() const noexcept { return _period; }
  std::int32_t hypothesisCount() const noexcept { return _hypothesis_count; }
  std::int32_t nearRemaining() const noexcept { return _near_remaining; }
  std::int32_t popularRemaining() const noexcept { return _popular_remaining; }
  const std::vector<SearchPrefill::Record>& prefill() const noexcept { return _prefill.records; }

private:
  struct Voxel
  {
    ov::vector::dVector3 rotation;
    ov::vector::dVector3 translation;
    std::int32_t count = 0;
    std::list<Entry>::iterator entry;
  };

  void resort();
  double normal();
  static ov::projgeom::dEuclidean3D poseOf(const Entry& entry);

  /// The voxels and the cell geometry: rotations in degrees, depths in metres.
  struct Cells
  {
    std::map<std::int32_t, Voxel> voxels;
    double min_depth = 0.0;
    double max_depth = 0.0;
    ov::vector::dVector3 min_rotation;
    ov::vector::dVector3 max_rotation;
    ov::vector::dVector3 cell;
    double depth_cell = 0.0;
    std::int32_t n[3] = {0, 0, 0};
    std::int32_t n_t = 0;
    std::int32_t _max_key = 0;
  };

  std::shared_ptr<SearchStateV2Settings> _settings;
  Cells _pose_matrix;
  std::list<Entry> _count_list;
  std::vector<Entry> _popular;
  std::list<Entry> _distance_list;
  std::vector<Entry> _near;
  bool _resort_pending = true;
  std::int32_t _period = 30;
  std::int32_t _hypothesis_count = 0;
  bool _normal_cached = false;
  double _normal_rho = 0.0;
  double _normal_angle = 0.0;
  std::int32_t _near_remaining = 10;
  std::int32_t _popular_remaining = 0;
  ov::projgeom::dEuclidean3D _reference;
  SearchPrefill _prefill;
};

} // namespace HeadTrackerPack
