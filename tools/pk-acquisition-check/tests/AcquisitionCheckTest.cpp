// The benchmark's own pieces: the renderer's geometry, the pose path's ranges, the set file,
// the scores, and the identity split of the labelled faces.
#include "AcquisitionReport.h"
#include "AcquisitionSet.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace acquisition_check_test {

using namespace posekit::acquisition;

const std::string kFaces = PK_ACQUISITION_FACES;

/// A flat square face of four vertices on z = 0 whose photo is a 100 x 100 picture, red on the
/// left half and blue on the right.
FaceRenderer squareFace()
{
  FaceMesh mesh;
  mesh.vertices = {{-0.05, -0.05, 0}, {0.05, -0.05, 0}, {0.05, 0.05, 0}, {-0.05, 0.05, 0}};
  mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
  RgbImage photo(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      photo.at(x, y)[x < 50 ? 0 : 2] = 255;
  // The face's right side (+x) lies on the photo's left, as a person's right is in a portrait.
  return FaceRenderer(mesh, photo, {{100, 100}, {0, 100}, {0, 0}, {100, 0}});
}

TEST(FaceRenderer, DrawsTheFaceWhereThePinholeProjectsIt)
{
  const FaceRenderer face = squareFace();
  RgbImage frame = plainBackground(640, 480, 128);
  HeadPose pose;
  pose.position = dVector3(0.0, 0.0, 0.5);
  face.render(pose, 640, Surround::FaceOnly, frame);
  // 10 cm at 0.5 m through a focal length of 640 pixels: 128 pixels, centred.
  EXPECT_EQ(frame.at(320 - 70, 240)[1], 128) << "outside the face the background stays";
  EXPECT_EQ(frame.at(320 + 70, 240)[1], 128);
  // Camera x points to the image's left: the face's right side (+x, the photo's left half,
  // red) is drawn on the image's left.
  EXPECT_EQ(frame.at(320 - 40, 240)[0], 255);
  EXPECT_EQ(frame.at(320 + 40, 240)[2], 255);
  EXPECT_NEAR(FaceRenderer::project(pose, 640, 640, 480, {0.05, 0.05, 0}).x(), 320 - 64, 1e-9);
  EXPECT_NEAR(FaceRenderer::project(pose, 640, 640, 480, {0.05, 0.05, 0}).y(), 240 - 64, 1e-9);
}

TEST(FaceRenderer, TurnsTheFaceByItsAngles)
{
  // Yaw turns the face's right side (+x) away from the camera, so the image's left edge
  // comes nearer the centre; roll 90 degrees carries the face's top (+y) to the image's left.
  HeadPose yawed;
  yawed.yaw = 40.0;
  yawed.position = dVector3(0.0, 0.0, 0.5);
  const dVector2 right = FaceRenderer::project(yawed, 640, 640, 480, {0.05, 0, 0});
  EXPECT_NEAR(std::abs(right.x() - 320), 640 * 0.05 * std::cos(40 * M_PI / 180) / (0.5 - 0.05 * std::sin(40 * M_PI / 180)),
              1e-6);
  HeadPose rolled;
  rolled.roll = 90.0;
  rolled.position = dVector3(0.0, 0.0, 0.5);
  const dVector2 top = FaceRenderer::project(rolled, 640, 640, 480, {0, 0.05, 0});
  EXPECT_NEAR(top.x(), 320 + 64, 1e-9);
  EXPECT_NEAR(top.y(), 240, 1e-9);
}

TEST(FaceRenderer, ReducesByBlockMeans)
{
  RgbImage image(4, 2);
  for (int x = 0; x < 4; ++x)
    image.at(x, 0)[0] = image.at(x, 1)[0] = static_cast<std::uint8_t>(x * 10);
  const RgbImage half = reduced(image, 2);
  ASSERT_EQ(half.width, 2);
  EXPECT_EQ(half.at(0, 0)[0], 5);
  EXPECT_EQ(half.at(1, 0)[0], 25);
  EXPECT_THROW(reduced(image, 3), std::invalid_argument);
}

TEST(PosePath, StartsFacingTheCameraAndStaysWithinTheRanges)
{
  for (unsigned seed : {1u, 2u, 3u, 1000u}) {
    for (double depth : kStartDepths) {
      MovieRecipe recipe;
      recipe.seed = seed;
      recipe.startDepth = depth;
      const std::vector<HeadPose> path = posePath(recipe);
      ASSERT_EQ(path.size(), 150u);
      EXPECT_DOUBLE_EQ(path[0].yaw, 0.0);
      EXPECT_DOUBLE_EQ(path[0].position.z(), depth);
      double yaw = 0, pitch = 0, roll = 0, z_min = 1, z_max = 0;
      for (const HeadPose& p : path) {
        yaw = std::max(yaw, std::abs(p.yaw));
        pitch = std::max(pitch, std::abs(p.pitch));
        roll = std::max(roll, std::abs(p.roll));
        z_min = std::min(z_min, p.position.z());
        z_max = std::max(z_max, p.position.z());
      }
      EXPECT_LE(yaw, 30.0);
      EXPECT_GT(yaw, 25.0) << "the path reaches near its yaw range";
      EXPECT_LE(pitch, 20.0);
      EXPECT_LE(roll, 20.0);
      EXPECT_GE(z_min, 0.4 - 1e-9);
      EXPECT_LE(z_max, 0.8 + 1e-9);
    }
  }
}

TEST(MovieScores, TakeTheOffsetOffAndPoolTheFrames)
{
  std::vector<HeadPose> truth(10);
  std::vector<TrackedFrame> tracked(10);
  for (int k = 0; k < 10; ++k) {
    truth[k].yaw = k;
    tracked[k].tracked = k >= 2;
    // A constant offset of 5 degrees and an error of +-1 degree about it that does not
    // change with the angle (over the tracked frames 2 to 9), so the gain stays 1.
    tracked[k].yaw = k + 5 + (k % 4 == 1 || k % 4 == 2 ? 1 : -1);
    tracked[k].pitch = truth[k].pitch + 3;
  }
  const MovieScore s = score("m", tracked, truth);
  EXPECT_EQ(s.tracked, 8);
  EXPECT_EQ(s.firstTracked, 2);
  EXPECT_NEAR(s.error[0], 1.0, 1e-9);
  EXPECT_NEAR(s.error[1], 0.0, 1e-9);
  EXPECT_NEAR(s.gain[0], 1.0, 1e-9);
  MovieScore none = score("n", std::vector<TrackedFrame>(10), truth);
  EXPECT_FALSE(none.firstTracked);
  const PooledScore p = pool({s, none}, 2);
  EXPECT_EQ(p.movies, 2);
  EXPECT_EQ(p.startedInTime, 1);
  EXPECT_EQ(p.tracked, 8);
  EXPECT_EQ(p.frames, 20);
  EXPECT_NEAR(p.error[0], 1.0, 1e-9);
}

TEST(AcquisitionSet, RefusesBrokenLinesWithTheirPlace)
{
  QTemporaryDir folder;
  const std::string path = folder.filePath(QStringLiteral("set.txt")).toStdString();
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"pk-acquisition-set 2\n", ":1: expected the header"},
           {"pk-acquisition-set 1\nheldout a.txt x n\n", ":2: expected"},
           {"pk-acquisition-set 1\nheldout a.txt 0 n\nnamed b.txt 0 n\n", ":3: the name n is used twice"},
           {"pk-acquisition-set 1\nother a.txt 0 n\n", ":2: expected"}}) {
    std::ofstream(path) << text;
    try {
      readAcquisitionSet(path);
      ADD_FAILURE() << "accepted " << text;
    } catch (const AcquisitionError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// Every identity of the labelled faces is on one side of the split only, every movie of the
// benchmark shows a held-out identity, and every held-out identity has a movie.
TEST(IdentitySplit, KeepsEveryPersonOnOneSideAndTheBenchmarkHeldOut)
{
  std::ifstream in(kFaces + "/identities.txt");
  ASSERT_TRUE(in) << "no identities.txt";
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "pk-identities 1");
  std::map<std::string, std::set<std::string>> sides;  // identity -> sides
  std::map<std::string, std::string> face_identity;   // "<label file> <face id>" -> identity
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string identity, side, labels;
    words >> identity >> side >> labels;
    ASSERT_TRUE(side == "heldout" || side == "training") << line;
    sides[identity].insert(side);
    for (int face; words >> face;)
      EXPECT_TRUE(face_identity.emplace(labels + " " + std::to_string(face), identity).second) << "twice: " << line;
  }
  for (const auto& [identity, s] : sides)
    EXPECT_EQ(s.size(), 1u) << identity << " is on both sides";
  std::set<std::string> shown;
  for (const AcquisitionMovie& m : readAcquisitionSet(kFaces + "/acquisition-set.txt")) {
    const std::string file = m.recipe.source.labels.substr(m.recipe.source.labels.rfind('/') + 1);
    const auto found = face_identity.find(file + " " + std::to_string(m.recipe.source.face));
    ASSERT_NE(found, face_identity.end()) << file << " has no identity";
    EXPECT_EQ(*sides[found->second].begin(), "heldout") << found->second;
    shown.insert(found->second);
  }
  std::size_t held_out = 0;
  for (const auto& [identity, s] : sides)
    if (*s.begin() == "heldout") {
      ++held_out;
      EXPECT_EQ(shown.count(identity), 1u) << identity << " has no movie";
    }
  EXPECT_GE(held_out, 20u);
}

} // namespace acquisition_check_test
