#pragma once
// What the face searcher did with every face of its last search step, for the diagnosis of
// an auto-initialisation that does not start: where the level-0 detector put the face and
// how sure it was, which level-1 landmarks its cascades found and how strongly, whether the
// pose fit took them and how far the fitted landmarks lie from them, and which step, if any,
// refused the face. The searcher keeps the account of its last step; the auto-initialisation
// reads it when the step gives no face.
//
// A value type.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::facesearchv2 {

/// The step that refused a face (None: it passed them all).
enum class RefusalStep
{
  None,
  /// Fewer level-1 landmarks found than a pose can be fitted to.
  Landmarks,
  /// The pose fit refused the landmarks found (too many outliers).
  PoseFit,
  /// The fitted head lies outside the searcher's roll, pitch, yaw or depth range.
  PoseRange,
  /// The fit places an eye where neither of its corners was found (the landmarks of one
  /// side of a turned face fitted as a frontal one).
  UnsupportedEye,
  /// The eye corners lie closer or farther apart than the searcher's face width range.
  FaceWidth,
  /// A landmark lies outside the searcher's regions of interest.
  LandmarkRegion,
  /// Another face was nearer the camera at the same place.
  Suppressed,
  /// More faces than the result options keep.
  ResultCount,
  /// The eyes did not pass the openness check of strict mode.
  EyeValidation,
  /// Found, but the result filter has not accepted it yet.
  Filter,
};

/// "none", "landmarks", "pose fit", "pose range", "unsupported eye", "face width", "landmark region",
/// "suppressed", "result count", "eye validation", "filter"; and back (nullopt for any other
/// text).
const char* toText(RefusalStep step) noexcept;
std::optional<RefusalStep> refusalStepFromText(std::string_view text) noexcept;

/// One landmark searched on a face: the strongest candidate's response (0 to 255), none when
/// the cascade found nothing.
struct LandmarkFinding
{
  std::int32_t id = 0;
  std::optional<int> response;
};

struct FaceAccount
{
  std::int32_t faceCount = 0;
  /// The level-0 face: its head centre's pixel, its width (the pixels 14 cm span at the
  /// head's depth) and the detector's confidence.
  ov::vector::dVector2 centre;
  double width = 0.0;
  double confidence = 0.0;
  /// Empty when the face reached no level-1 search (a level-0 search).
  std::vector<LandmarkFinding> landmarks;
  bool fitted = false;
  /// Fitted faces: the mean distance in pixels of the fitted landmarks from the nearest
  /// candidate of their cascade, over the landmarks found.
  std::optional<double> fitResidual;
  RefusalStep refused = RefusalStep::None;
  /// The refusing step's figures, e.g. "yaw 31.2 not in [-15,15]".
  std::string detail;

  int landmarksFound() const noexcept;
};

struct SearchAccount
{
  std::vector<FaceAccount> faces;
};

/// One line of a face's account: "<reason>; level-0 face at (x, y), W px wide, confidence C;
/// level-1 landmarks F of N found (id: response or -, ...); pose fit residual R px | no pose
/// fit[; detail]".
std::string describe(const FaceAccount& face);

} // namespace ov::facesearchv2
