/*
 * Turns the account of a searched face into one line of diagnostic text, and refusal steps into
 * words and back. A single table serves both directions, so the words that describe writes are the
 * ones refusalStepFromText reads. Nothing here keeps state; each call works only on its arguments
 * and that constant table.
 */
#include "posekit/facesearchv2/SearchAccount.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace ov::facesearchv2 {

namespace {

// A new RefusalStep needs a row here and a larger array size; without its row toText reports it as
// "none", the same word as for a face that passed every step.
constexpr std::array<std::pair<RefusalStep, const char*>, 11> kSteps{{
    {RefusalStep::None, "none"},
    {RefusalStep::Landmarks, "landmarks"},
    {RefusalStep::PoseFit, "pose fit"},
    {RefusalStep::PoseRange, "pose range"},
    {RefusalStep::UnsupportedEye, "unsupported eye"},
    {RefusalStep::FaceWidth, "face width"},
    {RefusalStep::LandmarkRegion, "landmark region"},
    {RefusalStep::Suppressed, "suppressed"},
    {RefusalStep::ResultCount, "result count"},
    {RefusalStep::EyeValidation, "eye validation"},
    {RefusalStep::Filter, "filter"},
}};

// The pattern may name at most four values, all doubles, since varargs are not converted to match
// it. Arguments beyond those it names are ignored, and text longer than 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

} // namespace

const char* toText(RefusalStep step) noexcept
{
  for (const auto& [s, text] : kSteps)
    if (s == step)
      return text;
  return "none";
}

// The match is exact, including case and spaces: "pose fit" gives PoseFit, "Pose fit" gives
// nullopt.
std::optional<RefusalStep> refusalStepFromText(std::string_view text) noexcept
{
  for (const auto& [s, t] : kSteps)
    if (text == t)
      return s;
  return std::nullopt;
}

int FaceAccount::landmarksFound() const noexcept
{
  return static_cast<int>(
      std::count_if(landmarks.begin(), landmarks.end(), [](const LandmarkFinding& l) { return l.response.has_value(); }));
}

std::string describe(const FaceAccount& face)
{
  std::string text = toText(face.refused);
  text += format("; level-0 face at (%.0f, %.0f), %.0f px wide, confidence %.2f", face.centre.x(), face.centre.y(),
                 face.width, face.confidence);
  if (!face.landmarks.empty()) {
    text += "; level-1 landmarks " + std::to_string(face.landmarksFound()) + " of " +
            std::to_string(face.landmarks.size()) + " found (";
    // With landmark 0 answered at 200 and landmark 1 not found, this gives "1 of 2 found (0: 200,
    // 1: -)". A response of 0 still counts as found, because the optional is tested and not its
    // value.
    for (std::size_t i = 0; i < face.landmarks.size(); ++i) {
      const LandmarkFinding& l = face.landmarks[i];
      text += (i ? ", " : "") + std::to_string(l.id) + ": " + (l.response ? std::to_string(*l.response) : "-");
    }
    text += ")";
    // A residual takes precedence over the fitted flag, which only chooses the wording when no
    // residual was stored.
    text += face.fitResidual ? format("; pose fit residual %.2f px", *face.fitResidual)
                             : std::string(face.fitted ? "; pose fitted" : "; no pose fit");
  }
  if (!face.detail.empty())
    text += "; " + face.detail;
  return text;
}

} // namespace ov::facesearchv2
