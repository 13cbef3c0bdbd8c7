// The model tools' shared statistics: principal components of known spreads, the median,
// and whole-file writes.

#include "ModelStatistics.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace posekit::modelstatistics {
namespace {

struct Direction
{
  double x, y;
};

TEST(ModelStatistics, principalComponentsFindTheSpreadsWithAFixedSign)
{
  // Points spread 3 along (0.8, -0.6) and 1 along (0.6, 0.8) about (2, 5): variances 2 x 9 / 3
  // and 2 x 1 / 3 over the two pairs of opposite rows.
  const Direction u{0.8, -0.6}, v{0.6, 0.8};
  std::vector<std::vector<double>> rows;
  for (const double sign : {-1.0, 1.0}) {
    rows.push_back({2.0 + sign * 3.0 * u.x, 5.0 + sign * 3.0 * u.y});
    rows.push_back({2.0 - sign * v.x, 5.0 - sign * v.y});
  }
  const Components c = principalComponents(rows, 2);
  EXPECT_NEAR(c.mean[0], 2.0, 1e-12);
  EXPECT_NEAR(c.mean[1], 5.0, 1e-12);
  ASSERT_EQ(c.vectors.size(), 2u);
  EXPECT_NEAR(c.values[0], 18.0 / 3.0, 1e-9);
  EXPECT_NEAR(c.values[1], 2.0 / 3.0, 1e-9);
  // Each vector's largest coordinate positive picks one of its two signs.
  EXPECT_NEAR(c.vectors[0][0], u.x, 1e-9);
  EXPECT_NEAR(c.vectors[0][1], u.y, 1e-9);
  EXPECT_NEAR(c.vectors[1][0], v.x, 1e-9);
  EXPECT_NEAR(c.vectors[1][1], v.y, 1e-9);
  EXPECT_EQ(principalComponents(rows, 1).vectors.size(), 1u);
}

TEST(ModelStatistics, badRowsAreRefused)
{
  EXPECT_THROW(principalComponents({{1.0, 2.0}}, 1), std::invalid_argument);
  EXPECT_THROW(principalComponents({{1.0, 2.0}, {1.0}}, 1), std::invalid_argument);
  EXPECT_THROW(principalComponents({{1.0, 2.0}, {3.0, 4.0}}, 3), std::invalid_argument);
}

TEST(ModelStatistics, medianAndWholeFiles)
{
  EXPECT_EQ(median({}), 0.0);
  EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 3.0);

  const QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/model.bin");
  ASSERT_TRUE(writeWholeFile(path, QByteArray("first, longer")));
  ASSERT_TRUE(writeWholeFile(path, QByteArray("second")));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("second"));
  EXPECT_FALSE(writeWholeFile(dir.path(), QByteArray("a folder")));
}

} // namespace
} // namespace posekit::modelstatistics
