// The acquisition benchmark on a few held-out movies, and the refusal account as posekit-
// trackmovie's summary shows it. Both render their movies from the committed labels and the
// fetched photos, and track them with the program as a user runs it.
#include "AcquisitionReport.h"
#include "AcquisitionSet.h"
#include "SampleTesting.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace acquisition_benchmark_test {

using namespace posekit::acquisition;

const std::string kFaces = PK_ACQUISITION_FACES;

std::string readText(const std::string& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The held-out movie of the named person at the given reduction, from the benchmark's set.
MovieRecipe heldOutMovie(const std::string& name, int reduction)
{
  for (const AcquisitionMovie& m : readAcquisitionSet(kFaces + "/acquisition-set.txt"))
    if (!m.named && m.recipe.source.name == name && m.recipe.reduction == reduction)
      return m.recipe;
  ADD_FAILURE() << "no held-out movie of " << name;
  return {};
}

class AcquisitionBenchmark : public ::testing::Test
{
protected:
  QTemporaryDir folder;
  FaceMesh mesh = readFaceMesh(PK_FACE_MESH);

  std::string path(const std::string& name) const { return QDir(folder.path()).filePath(QString::fromStdString(name)).toStdString(); }

  MovieScore run(const MovieRecipe& recipe)
  {
    writeMovie(recipe, faceRenderer(recipe.source, mesh, {posekit::level0recall::sampleFolder()}), path("movies"));
    const std::string movie = path("movies/" + recipe.movieName());
    return score(recipe.movieName(), trackMovie(PK_TRACKMOVIE, movie + ".asf", path(recipe.movieName())),
                 readTruth(movie + ".truth.csv"));
  }
};

// Two people none of the models was trained on, one of them at 320 x 240: tracking starts by
// frame 10 and holds at least 95 % of the frames (the budgets of the whole held-out set: 95 %
// of the movies at 640 x 480 and 90 % at 320 x 240 start by frame 10). John Salley's small,
// dark face at 320 x 240 started only at frame 69 while the level-0 detector made its
// detection images from the nearest pyramid levels (FaceDetectorSettings::finer_detection_levels
// 0): it found no face in his first frames.
TEST_F(AcquisitionBenchmark, StartsOnHeldOutPeopleInTimeAndHoldsThem)
{
  PK_REQUIRE_SAMPLE("Tom_Cruise_avp_2014_4.jpg");
  PK_REQUIRE_SAMPLE("000179_02159509.jpg");
  for (const MovieRecipe& recipe : {heldOutMovie("cruise", 1), heldOutMovie("salley", 2)}) {
    const MovieScore s = run(recipe);
    SCOPED_TRACE(reportText({{s, recipe.width / recipe.reduction, false}}));
    ASSERT_TRUE(s.firstTracked);
    EXPECT_LE(*s.firstTracked, kStartByFrame);
    EXPECT_GE(s.tracked, 0.95 * s.frames);
  }
}

// A held-out face (voc2506b, 640 x 480) whose first level-1 fit lies 28 degrees below the truth
// in pitch. The head model is built at the start's pose and nothing corrects it later: started
// from that one fit, the track followed neither yaw nor pitch (errors 12 and 15 degrees, pitch
// gain -0.13). The start takes the fit nearest the frontal pose over its first three frames,
// and the track follows the head.
TEST_F(AcquisitionBenchmark, AStartFarOffInOneFrameIsTakenFromTheBestOfThree)
{
  PK_REQUIRE_SAMPLE("2008_002506.jpg");
  const MovieRecipe recipe = heldOutMovie("voc2506b", 1);
  const MovieScore s = run(recipe);
  SCOPED_TRACE(reportText({{s, recipe.width, false}}));
  ASSERT_TRUE(s.firstTracked);
  EXPECT_LE(*s.firstTracked, kStartByFrame);
  EXPECT_LT(s.error[0], 2.0) << "yaw";
  EXPECT_LT(s.error[1], 2.0) << "pitch";
  EXPECT_LT(s.error[2], 1.0) << "roll";
  for (int k = 0; k < 3; ++k)
    EXPECT_GT(s.gain[k], 0.8) << "angle " << k;
}

// Two people none of the models was trained on, facing a 160 x 120 camera at 0.8 m: beyond the
// depth at which a 0.105 m face spans 24 pixels there (0.70 m), within the default tracking
// range (to 1.38 m). The tracker searches that far and starts by frame 10.
TEST_F(AcquisitionBenchmark, StartsOnAHeldOutFaceAt0_8mInA160x120Movie)
{
  PK_REQUIRE_SAMPLE("2008_001322.jpg");
  PK_REQUIRE_SAMPLE("2009_004587.jpg");
  for (const char* name : {"voc1322a", "voc4587a"}) {
    MovieRecipe recipe = heldOutMovie(name, 4);
    recipe.frames = 20;
    HeadPose facing;
    facing.position = {0.0, 0.0, 0.8};
    recipe.fixedPose = facing;
    const MovieScore s = run(recipe);
    SCOPED_TRACE(reportText({{s, recipe.width / recipe.reduction, false}}));
    ASSERT_TRUE(s.firstTracked) << name;
    EXPECT_LE(*s.firstTracked, kStartByFrame) << name;
  }
}

// A face turned 60 degrees away and a blank picture: auto-initialisation refuses them, and
// summary.txt counts the refusals by reason. The level-0 detector finds the turned face in
// most frames; level 1's pose fit on it may then come out within the start range in a frame
// (a wrong fit, 13 px of residual on a face 195 px wide), which the filter holds back: it
// starts nothing, and a refusal by the filter is allowed for the turned face.
TEST_F(AcquisitionBenchmark, RefusalsAreCountedByReasonInTheSummary)
{
  PK_REQUIRE_SAMPLE("grace_hopper_512x512.jpg");
  MovieRecipe turned;
  turned.source = {kFaces + "/grace_hopper_512x512.jpg.txt", 0, "hopper"};
  turned.frames = 12;
  HeadPose away;
  away.yaw = 60.0;
  turned.fixedPose = away;
  MovieRecipe blank = turned;
  blank.source.name = "blank";
  blank.withFace = false;
  struct Case
  {
    MovieRecipe recipe;
    std::vector<std::string> reasons;
  };
  for (const Case& c : {Case{turned, {"pose range", "landmarks", "pose fit", "unsupported eye"}}, Case{blank, {"no face"}}}) {
    SCOPED_TRACE(c.recipe.movieName());
    const MovieScore s = run(c.recipe);
    EXPECT_EQ(s.tracked, 0);
    const std::string summary = readText(path(c.recipe.movieName() + "/summary.txt"));
    std::size_t lines = 0;
    for (const std::string& reason : c.reasons)
      lines += summary.find("auto-initialisation refused (" + reason + "): ") != std::string::npos;
    EXPECT_GE(lines, 1u) << summary;
    std::vector<const char*> others = {"suppressed", "head model"};
    if (!c.recipe.withFace)
      others.push_back("filter");
    for (const char* other : others)
      EXPECT_EQ(summary.find(std::string("auto-initialisation refused (") + other + ")"), std::string::npos) << summary;
  }
}

} // namespace acquisition_benchmark_test
