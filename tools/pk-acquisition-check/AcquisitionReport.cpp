/*
 * Turns scored movies into one text: a comma-separated row per movie in input order, a blank line,
 * then summary lines. reportText sorts the scores into groups in the same pass that writes the
 * rows, then has pool condense each group and pooledLine word the result. A group without movies
 * gets no line.
 */
#include "AcquisitionReport.h"

#include <cstdio>
#include <map>

namespace posekit::acquisition {

namespace {

// The pattern may hold up to four conversions, each for a double; arguments it does not use are
// ignored. Text beyond 255 characters is cut off.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0)
{
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

std::string pooledLine(const std::string& what, const PooledScore& p)
{
  // The zero checks give 0.0 for an empty count instead of dividing by zero; 45 of 60 movies gives
  // 100.0 * 45 / 60 = 75.0.
  std::string line = what + ": " + std::to_string(p.movies) + " movies, started by frame " +
                     std::to_string(kStartByFrame) + " in " + std::to_string(p.startedInTime) +
                     format(" (%.1f %%)", p.movies ? 100.0 * p.startedInTime / p.movies : 0.0) + "; frames tracked " +
                     std::to_string(p.tracked) + " of " + std::to_string(p.frames) +
                     format(" (%.1f %%)", p.frames ? 100.0 * p.tracked / p.frames : 0.0);
  line += format("; rotation error yaw %.2f, pitch %.2f, roll %.2f deg\n", p.error[0], p.error[1], p.error[2]);
  return line;
}

} // namespace

std::string reportText(const std::vector<ScoredMovie>& movies)
{
  std::string text = "movie, frames, first tracked, tracked, yaw/pitch/roll error (deg), yaw/pitch/roll gain\n";
  std::map<int, std::vector<MovieScore>, std::greater<>> by_width;
  std::vector<MovieScore> named;
  for (const ScoredMovie& m : movies) {
    const MovieScore& s = m.score;
    text += s.movie + ", " + std::to_string(s.frames) + ", " +
            (s.firstTracked ? std::to_string(*s.firstTracked) : std::string("none")) + ", " + std::to_string(s.tracked);
    // Without a tracked frame the row ends here, so errors left at zero cannot pass for a perfect
    // result.
    if (s.tracked > 0)
      text += format(", %.2f/%.2f/%.2f", s.error[0], s.error[1], s.error[2]) +
              format(", %.2f/%.2f/%.2f", s.gain[0], s.gain[1], s.gain[2]);
    text += "\n";
    (m.named ? named : by_width[m.width]).push_back(s);
  }
  text += "\n";
  std::vector<MovieScore> all_heldout;
  for (const auto& [width, scores] : by_width) {
    // The height is taken as three quarters of the width, 320 giving 240, so the label fits 4:3
    // movies only.
    text += pooledLine("held-out " + std::to_string(width) + "x" + std::to_string(width * 3 / 4), pool(scores, kStartByFrame));
    all_heldout.insert(all_heldout.end(), scores.begin(), scores.end());
  }
  if (!all_heldout.empty())
    text += pooledLine("held-out, every size", pool(all_heldout, kStartByFrame));
  if (!named.empty())
    text += pooledLine("named photos", pool(named, kStartByFrame));
  return text;
}

} // namespace posekit::acquisition
