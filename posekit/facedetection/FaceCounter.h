#pragma once
// The level-0 detector's face-count counter: the largest face count issued so
// far. Face counts are the faces' identities; they start at 1, grow by 1 and
// are never reused within one counter. 0 means "no face count".
//
// Thread-safety: drawNew may run on any number of threads at once (the
// detector's parallel loops over face groups); it draws inside one OpenMP
// critical section shared by every counter of the process. The other calls
// belong to the searcher's thread while no search runs.

#include <cstdint>

namespace ov_ks_fsv2::facedetector {

class FaceCounter
{
public:
  /// 0: no face count issued yet.
  FaceCounter() noexcept = default;

  std::uint32_t currentFaceCount() const noexcept { return _current_face_count; }
  /// Moves the counter forward (or leaves it): a face searcher that replaces its detector
  /// carries the counter over, so face counts never repeat.
  /// - requires: "current_face_count >= _current_face_count".
  void setCurrentFaceCount(std::uint32_t current_face_count);
  /// Issues the next face count: the counter plus 1, which becomes the counter.
  std::uint32_t drawNew() noexcept;

private:
  std::uint32_t _current_face_count = 0;
};

} // namespace ov_ks_fsv2::facedetector
