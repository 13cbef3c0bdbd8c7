/*
 * Derives the mouth state tables from labelled movie frames. Runs of consecutive training frames
 * are projected onto the shape model, their coefficients are clustered into kStates centres, and
 * the centres are sorted by lower lip height. From then on a state is its index in that order, and
 * the shapes, offsets, transitions and motion limits all share it. The lip changes between
 * neighbouring frames set how far apart two states may lie and how large a motion limit may get.
 */
#include "MouthContourTables.h"

#include "LandmarkSources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

namespace posekit::mouthmodel {

namespace {

using Coefficients = std::array<double, kStateCoefficients>;

// The lower lip's middle point.
constexpr int kLowerLip = 6;

// The two vectors run in parallel, one element per frame. lowerLip holds the measured position,
// not the one rebuilt from the coefficients.
struct Sequence
{
  std::vector<Coefficients> coefficients;
  std::vector<double> lowerLip;
};

// Each coefficient is the dot product of the shape's offset from the mean with one basis, over x
// and y of all points. This is the best fit only if the bases are orthonormal.
Coefficients coefficientsOf(const ShapeModel& model, const MouthShape& shape)
{
  Coefficients c{};
  for (int m = 0; m < kStateCoefficients; ++m)
    for (int k = 0; k < kMouthPoints; ++k)
      for (unsigned d = 0; d < 2; ++d)
        c[std::size_t(m)] += (shape[std::size_t(k)][d] - model.mean[std::size_t(k)][d]) *
                             model.bases[std::size_t(m)][std::size_t(k)][d];
  return c;
}

// Rebuilds just the y of one point from mean and bases, which is enough to order mouths by lower
// lip.
double lowerLipOf(const ShapeModel& model, const Coefficients& c)
{
  double y = model.mean[kLowerLip][1];
  for (int m = 0; m < kStateCoefficients; ++m)
    y += c[std::size_t(m)] * model.bases[std::size_t(m)][kLowerLip][1];
  return y;
}

double distance2(const Coefficients& a, const Coefficients& b)
{
  double s = 0.0;
  for (int m = 0; m < kStateCoefficients; ++m)
    s += (a[std::size_t(m)] - b[std::size_t(m)]) * (a[std::size_t(m)] - b[std::size_t(m)]);
  return s;
}

// The strict comparison gives a tie to the lower index, so the assignment is repeatable.
int nearest(const std::vector<Coefficients>& centres, const Coefficients& c)
{
  int best = 0;
  for (int k = 1; k < int(centres.size()); ++k)
    if (distance2(centres[std::size_t(k)], c) < distance2(centres[std::size_t(best)], c))
      best = k;
  return best;
}

// Takes the vector by value because it sorts it. The index is q times the count, rounded down and
// held to the last element: for q = 0.5, five values give index 2, the middle, and four also give
// index 2, the upper middle.
double quantile(std::vector<double> v, double q)
{
  if (v.empty())
    return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// Consecutive labelled training frames of each movie.
std::vector<Sequence> trainingSequences(const ShapeModel& model,
                                        const landmarkdata::AnnotationSet& set)
{
  std::vector<Sequence> sequences;
  for (const landmarkdata::AnnotationFile& file : set.files) {
    bool movie = false;
    for (const landmarkdata::LandmarkSource& s : landmarkdata::landmarkSources())
      movie = movie || (s.file == file.source && s.kind == landmarkdata::SourceKind::Movie);
    if (!movie)
      continue;
    Sequence current;
    // The next expected id is then -1, so the first labelled frame with a non-negative id opens a
    // new sequence.
    int last_id = -2;
    for (const landmarkdata::AnnotatedImage& image : file.images) {
      // A held-out frame is treated like one without a mouth: it stays out of the tables and also
      // breaks the sequence, so no change is measured across it.
      const auto shape = set.split.isHeldOut(file.source, image.id)
                             ? std::nullopt
                             : eyeFrameMouth(file, image);
      // Ids 4, 5, 7 give one sequence of 4 and 5, and 7 starts another. A sequence of a single
      // frame is dropped, since it shows no change.
      if (!shape || image.id != last_id + 1) {
        if (current.coefficients.size() > 1)
          sequences.push_back(current);
        current = Sequence{};
      }
      last_id = shape ? image.id : -2;
      if (!shape)
        continue;
      const MouthShape m = toModelFrame(model, *shape);
      current.coefficients.push_back(coefficientsOf(model, m));
      current.lowerLip.push_back(m[kLowerLip][1]);
    }
    // The last sequence of a file has no later gap to close it, so it is stored here.
    if (current.coefficients.size() > 1)
      sequences.push_back(current);
  }
  return sequences;
}

// Writes an n by n table, with row p for the previous state and column q for the next one.
template <class Entry> std::string table(int n, const Entry& entry)
{
  std::ostringstream out;
  out.precision(7);
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q)
      out << (q ? " " : "") << entry(p, q);
    out << "\r\n";
  }
  return out.str();
}

} // namespace

ContourTableTexts contourTables(const ShapeModel& model, const landmarkdata::AnnotationSet& set,
                                ContourTableFigures* figures)
{
  const std::vector<Sequence> sequences = trainingSequences(model, set);
  std::vector<Coefficients> all;
  std::vector<double> lip_changes;
  for (const Sequence& s : sequences) {
    all.insert(all.end(), s.coefficients.begin(), s.coefficients.end());
    // Differences are taken inside one sequence only, so a cut between movies never counts as
    // motion.
    for (std::size_t i = 1; i < s.lowerLip.size(); ++i)
      lip_changes.push_back(std::abs(s.lowerLip[i] - s.lowerLip[i - 1]) * kMetresPerUnit);
  }

  // k-means from evenly spaced mouths in lower-lip order.
  std::vector<Coefficients> sorted = all;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Coefficients& a, const Coefficients& b) {
    return lowerLipOf(model, a) < lowerLipOf(model, b);
  });
  std::vector<Coefficients> centres;
  // Picks the middle of each of kStates equal slices. With 100 mouths and 10 states these would be
  // positions 5, 15 and so on up to 95.
  for (int k = 0; k < kStates; ++k)
    centres.push_back(sorted[std::size_t((2 * k + 1) * sorted.size() / (2 * kStates))]);
  for (int round = 0; round < 30; ++round) {
    std::vector<Coefficients> sums(kStates, Coefficients{});
    std::vector<int> counts(kStates, 0);
    for (const Coefficients& c : all) {
      const int k = nearest(centres, c);
      for (int m = 0; m < kStateCoefficients; ++m)
        sums[std::size_t(k)][std::size_t(m)] += c[std::size_t(m)];
      ++counts[std::size_t(k)];
    }
    // A centre that attracted no mouth keeps its place, which also avoids a division by zero.
    for (int k = 0; k < kStates; ++k)
      if (counts[std::size_t(k)] > 0)
        for (int m = 0; m < kStateCoefficients; ++m)
          centres[std::size_t(k)][std::size_t(m)] =
              sums[std::size_t(k)][std::size_t(m)] / counts[std::size_t(k)];
  }
  // Averaging can change the order of the centres, so they are sorted again. This has to come
  // before the lip heights and transitions, which store state indices.
  std::stable_sort(centres.begin(), centres.end(), [&](const Coefficients& a, const Coefficients& b) {
    return lowerLipOf(model, a) < lowerLipOf(model, b);
  });
  std::vector<double> lip(kStates);
  for (int k = 0; k < kStates; ++k)
    lip[std::size_t(k)] = lowerLipOf(model, centres[std::size_t(k)]) * kMetresPerUnit;

  // Allowed transitions: near lower lips, and every pair consecutive frames show.
  const double lip_limit = quantile(lip_changes, 0.95);
  std::vector<std::vector<int>> allowed(kStates, std::vector<int>(kStates, 0));
  // The limit is never negative, so a state may always follow itself.
  for (int p = 0; p < kStates; ++p)
    for (int n = 0; n < kStates; ++n)
      allowed[std::size_t(p)][std::size_t(n)] =
          std::abs(lip[std::size_t(p)] - lip[std::size_t(n)]) <= lip_limit ? 1 : 0;
  for (const Sequence& s : sequences)
    for (std::size_t i = 1; i < s.coefficients.size(); ++i) {
      const int p = nearest(centres, s.coefficients[i - 1]);
      const int n = nearest(centres, s.coefficients[i]);
      // A pair seen in one direction is allowed in both, which keeps the table symmetric.
      allowed[std::size_t(p)][std::size_t(n)] = allowed[std::size_t(n)][std::size_t(p)] = 1;
    }

  std::vector<double> strong;
  for (const double c : lip_changes)
    if (c >= kMotionThreshold)
      strong.push_back(c);
  // The median of the changes that reach the motion threshold; without such a change, the
  // threshold itself.
  const double cap = strong.empty() ? kMotionThreshold : quantile(strong, 0.5);

  ContourTableTexts t;
  std::ostringstream shapes;
  shapes.precision(7);
  shapes << kStateCoefficients << ' ' << kStates << "\r\n";
  // Writes three values per state, which must agree with the kStateCoefficients announced in the
  // header line.
  for (const Coefficients& c : centres)
    shapes << c[0] << ' ' << c[1] << ' ' << c[2] << "\r\n";
  t.shapes = shapes.str();
  std::ostringstream offsets;
  offsets << kStates << "\r\n" << kOffsetStep << "\r\n";
  for (int k = 0; k < kStates; ++k)
    offsets << -kOffsetStep << ' ' << kOffsetStep << "\r\n";
  t.offsets = offsets.str();
  t.transitions = table(kStates, [&](int p, int n) { return allowed[std::size_t(p)][std::size_t(n)]; });
  // lip[n] - lip[p] > 0: the next state's lower lip lies lower (y down), the jaw opens.
  t.motionMin = table(kStates, [&](int p, int n) {
    // An opening step asks for at least half the lip distance, but no more than the cap: with a
    // distance of 0.004 and a cap of 0.003 the minimum is 0.002, with a cap of 0.001 it is 0.001.
    // Other pairs get no lower limit.
    const double d = lip[std::size_t(n)] - lip[std::size_t(p)];
    return p == n || d <= 0.0 ? -kUnlimitedMotion : std::min(d / 2.0, cap);
  });
  t.motionMax = table(kStates, [&](int p, int n) {
    // The mirror image for closing: d is negative, so the larger of d / 2 and -cap is the one
    // nearer zero.
    const double d = lip[std::size_t(n)] - lip[std::size_t(p)];
    return p == n || d >= 0.0 ? kUnlimitedMotion : std::max(d / 2.0, -cap);
  });
  // The figures are optional. The count covers ordered pairs, so a pair of different states adds
  // two and each state's step to itself adds one.
  if (figures) {
    figures->allowedTransitions = 0;
    for (const auto& row : allowed)
      for (const int a : row)
        figures->allowedTransitions += a;
    figures->motionCap = cap;
    figures->lipChangeLimit = lip_limit;
  }
  return t;
}

} // namespace posekit::mouthmodel
