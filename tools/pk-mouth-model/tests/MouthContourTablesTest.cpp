// The committed contour tables: the tool writes them again byte for byte, and their motion
// bounds point the way the states are ordered (closed to open): a more open state needs the
// jaw to move down (positive motion), a more closed one up.

#include "MouthContourTables.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace posekit::mouthmodel {
namespace {

std::string committed(const char* name)
{
  QFile file(QStringLiteral(PK_MOUTH_CONTOUR "/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll().toStdString();
}

std::vector<double> numbers(const std::string& text)
{
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;)
    v.push_back(x);
  return v;
}

const ContourTableTexts& trained()
{
  static const ContourTableTexts t = [] {
    const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
    return contourTables(trainShapeModel(movieMouths(set, false)), set);
  }();
  return t;
}

// Numbers within the last printed digit: the eigen solver's kernels may differ between
// processors in the last bits.
TEST(MouthContourTables, theToolWritesTheCommittedTables)
{
  const std::pair<const std::string*, const char*> files[] = {
      {&trained().shapes, "mouth_shapes.txt"},
      {&trained().offsets, "mouth_offsets.txt"},
      {&trained().transitions, "mouth_transitions.txt"},
      {&trained().motionMax, "mouth_transitions_motion_max.txt"},
      {&trained().motionMin, "mouth_transitions_motion_min.txt"}};
  for (const auto& [text, name] : files) {
    SCOPED_TRACE(name);
    const std::vector<double> made = numbers(*text);
    const std::vector<double> kept = numbers(committed(name));
    ASSERT_EQ(made.size(), kept.size());
    for (std::size_t i = 0; i < made.size(); ++i)
      ASSERT_NEAR(made[i], kept[i], 1e-6 * (1.0 + std::abs(kept[i]))) << i;
  }
}

TEST(MouthContourTables, motionBoundsFollowTheOpening)
{
  const std::vector<double> lo = numbers(trained().motionMin);
  const std::vector<double> hi = numbers(trained().motionMax);
  const std::vector<double> allowed = numbers(trained().transitions);
  ASSERT_EQ(lo.size(), std::size_t(kStates * kStates));
  ASSERT_EQ(hi.size(), lo.size());
  ASSERT_EQ(allowed.size(), lo.size());
  for (int p = 0; p < kStates; ++p)
    for (int n = 0; n < kStates; ++n) {
      const std::size_t i = std::size_t(p * kStates + n);
      EXPECT_LT(lo[i], hi[i]) << p << " " << n;
      EXPECT_EQ(allowed[i], allowed[std::size_t(n * kStates + p)]) << "symmetric";
      if (n > p) {
        EXPECT_GE(lo[i], 0.0) << p << " " << n;
        EXPECT_EQ(hi[i], kUnlimitedMotion);
      } else if (n < p) {
        EXPECT_LE(hi[i], 0.0) << p << " " << n;
        EXPECT_EQ(lo[i], -kUnlimitedMotion);
      } else {
        EXPECT_EQ(allowed[i], 1.0);
      }
    }
}

} // namespace
} // namespace posekit::mouthmodel
