// What the level-0 model finds: the faces of the Solvay photograph against its
// reference boxes, upright and turned by half the roll step, and the one face
// of astronaut.png with the geometry the model gives it.
#include "Level0Recall.h"
#include "SampleTesting.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace level0_recall_test {

using namespace posekit::level0recall;

Level0Model committedModel()
{
  QFile file(QStringLiteral(PK_LEVEL0_MODEL));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return loadModel(file.readAll());
}

TEST(Level0Recall, FindsTheFacesOfTheSolvayPhotograph)
{
  PK_REQUIRE_SAMPLE("1280px-Solvay_conference_1927.png");
  PK_REQUIRE_SAMPLE("ground_truth_detection.txt");
  const Level0Model model = committedModel();
  const auto gray = loadGray(test::samplePath("1280px-Solvay_conference_1927.png"));
  QFile box_file(QString::fromStdString(test::samplePath("ground_truth_detection.txt")));
  ASSERT_TRUE(box_file.open(QIODevice::ReadOnly));
  const std::vector<Box> boxes = readBoxes(box_file.readAll());
  ASSERT_EQ(boxes.size(), 30u);

  const double half = model.roll_step_deg / 2;
  for (double roll : {0.0, -half, half}) {
    SCOPED_TRACE(roll);
    const MatchResult r = match(detect(model.cascade, gray, roll), boxes);
    std::cout << "roll " << roll << " deg: " << r.found << " of " << r.boxes << " boxes, "
              << r.others << " other detections\n";
    if (roll == 0.0) {
      EXPECT_EQ(r.found, 30);
      EXPECT_LE(r.others, 6);
    } else {
      EXPECT_GE(r.found, 28);
    }
  }
}

TEST(Level0Recall, FindsTheAstronautWithTheModelsGeometry)
{
  PK_REQUIRE_SAMPLE("astronaut.png");
  const Level0Model model = committedModel();
  const auto gray = loadGray(test::samplePath("astronaut.png"));
  const std::vector<Detection> detections = detect(model.cascade, gray);
  // The face, and two small groups of exactly the least size (4 windows) elsewhere: on the
  // right eye at a quarter of the face's size and on the suit.
  ASSERT_FALSE(detections.empty());
  EXPECT_LE(detections.size(), 3u);
  const auto largest = std::max_element(
      detections.begin(), detections.end(),
      [](const Detection& a, const Detection& b) { return a.windows < b.windows; });
  for (const Detection& other : detections) {
    if (&other != &*largest) {
      EXPECT_EQ(other.windows, kMinGroupSize);
    }
  }
  const Detection& d = *largest;
  EXPECT_GE(d.windows, 20);

  // Eyes at about (202, 102) and (246, 103): the reference point is their midpoint.
  const double dx = d.reference_x - 224.0, dy = d.reference_y - 102.0;
  const double eye_distance_px = 43.5;
  const auto& data = model.cascade.data();
  const double eye_distance_m =
      eye_distance_px * data.object_size[0] / (data.window_size[0] * d.scale);
  std::cout << "astronaut: box (" << d.box.x << ", " << d.box.y << ") " << d.box.w << " x "
            << d.box.h << ", " << d.windows << " windows, reference point (" << d.reference_x
            << ", " << d.reference_y << "), " << std::hypot(dx, dy)
            << " px from the eye midpoint; eye distance " << eye_distance_m << " m\n";
  EXPECT_LE(std::hypot(dx, dy), 3.0);
  EXPECT_NEAR(eye_distance_m, 0.064, 0.064 * 0.15);
}

TEST(Level0Recall, BoxFileAndOverlap)
{
  const std::vector<Box> boxes =
      readBoxes("detection_0\n376 35\n376 114\n454 35\n454 114\ndetection_1\n1 2\n1 4\n3 2\n3 4\n");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].x, 35.0);
  EXPECT_EQ(boxes[0].y, 376.0);
  EXPECT_EQ(boxes[0].w, 79.0);
  EXPECT_EQ(boxes[0].h, 78.0);
  EXPECT_THROW(readBoxes("detection_0\n1 2\n1 4\n"), std::runtime_error);
  EXPECT_THROW(readBoxes("box 0\n"), std::runtime_error);

  EXPECT_DOUBLE_EQ(intersectionOverUnion({0, 0, 10, 10}, {5, 0, 10, 10}), 50.0 / 150.0);
  EXPECT_EQ(intersectionOverUnion({0, 0, 10, 10}, {10, 0, 10, 10}), 0.0);

  // Each box takes its best detection, and each detection finds at most one box.
  const std::vector<Detection> detections = {{{0, 0, 10, 10}}, {{1, 0, 10, 10}}, {{50, 50, 5, 5}}};
  const MatchResult r = match(detections, {{1, 0, 10, 10}, {2, 0, 10, 10}});
  EXPECT_EQ(r.found, 2);
  EXPECT_EQ(r.others, 1);
  EXPECT_EQ(r.found_by[0], 1);
  EXPECT_EQ(r.found_by[1], 0);
}

TEST(Level0Recall, GroupsWindowsThatAgreeWithinTheTolerance)
{
  auto window = [](double x, double y, double w) { return Window{{x, y, w, w}, x, y, w / 20}; };
  // Four windows chained within 20 % of their size, three elsewhere (too few), one far off.
  const std::vector<Window> windows = {window(100, 100, 40), window(107, 100, 40),
                                       window(114, 102, 42), window(120, 104, 44),
                                       window(300, 300, 40), window(302, 300, 40),
                                       window(304, 301, 40), window(100, 100, 80)};
  const std::vector<Detection> d = groupWindows(windows);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].windows, 4);
  EXPECT_DOUBLE_EQ(d[0].box.x, (100 + 107 + 114 + 120) / 4.0);
  EXPECT_DOUBLE_EQ(d[0].box.w, (40 + 40 + 42 + 44) / 4.0);
}

} // namespace level0_recall_test
