/*
 * Exercises camera descriptions and the table of fields of view by model name, from which a
 * description takes its value when it is made with a negative one. The tests begin with the
 * table's text form, go on to the file behind it and end with the description's own rules for
 * validity and preferred formats. Since the file lies in a common folder and the table read from
 * it stays in memory, the file tests remove the one and forget the other before and after each
 * run.
 */
#include "posekit/cameras/CameraInstanceInfo.h"

#include "posekit/cameras/detail/CameraFovTable.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/image/ImageCode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace camera_instance_info_test {

using CameraPack::CameraInstanceInfo;
using CameraPack::VideoFormat;
namespace detail = CameraPack::detail;
namespace fs = std::filesystem;

TEST(CameraFovTable, ParsesNamesWithBlanksAndSkipsBadLines)
{
  // The last blank of a line separates the name from the number, so names may contain blanks.
  // Lines are skipped when the blank, the name or the number is missing, or when the value is not
  // a number strictly between 0 and 180.
  const detail::FovTable table = detail::parseFovTable("Cam Model X 70\n"
                                                       "NoBlank\n"
                                                       " 33\n"
                                                       "Words only here\n"
                                                       "Trailing blank \n"
                                                       "Windows Cam 48.5\r\n"
                                                       "Zero 0\n"
                                                       "Straight 180\n"
                                                       "Negative -20\n"
                                                       "Not A Number nan\n"
                                                       "Huge 1e50\n"
                                                       "Twice 30\n"
                                                       "Twice 31\n"
                                                       "Suffix 12.5deg\n"
                                                       "Last Line 99.25");
  // A repeated name keeps its later value, 31. Text after the digits, a carriage return and a
  // missing final line break do no harm.
  const detail::FovTable expected = {{"Cam Model X", 70.0f}, {"Windows Cam", 48.5f},
                                     {"Twice", 31.0f},       {"Suffix", 12.5f},
                                     {"Last Line", 99.25f}};
  EXPECT_EQ(table, expected);
  // The lines are written in name order, whatever their order in the text that was read.
  EXPECT_EQ(detail::formatFovTable(table),
            "Cam Model X 70\nLast Line 99.25\nSuffix 12.5\nTwice 31\nWindows Cam 48.5\n");
  EXPECT_EQ(detail::formatFovTable({{"Third", 1.0f / 3.0f}}), "Third 0.333333\n");
  // Six digits would give 180, which does not read back.
  const detail::FovTable nearlyStraight = detail::parseFovTable("Wide 179.99999\n");
  ASSERT_EQ(nearlyStraight.size(), 1u);
  // The value must come back exactly. More than six digits are therefore written where rounding
  // would reach 180, a value the parser skips.
  EXPECT_EQ(detail::parseFovTable(detail::formatFovTable(nearlyStraight)), nearlyStraight);
}

// Both halves of the state have to go: with the file removed but the table kept in memory, a test
// would still see the values of the one before.
class CameraFovFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fs::remove(path());
    detail::forgetFovTable();
  }
  void TearDown() override
  {
    fs::remove(path());
    detail::forgetFovTable();
  }
  static fs::path path() { return testing_support::commonMakerFolder() / "camfovs.txt"; }
  // The field of view is passed on unchanged: a negative one asks for the table, while zero would
  // fail the constructor's postcondition.
  static CameraInstanceInfo describe(const char* model, float fov)
  {
    return CameraInstanceInfo("DirectShowCamera", 0, model, {}, "", "", fov);
  }
};

TEST_F(CameraFovFile, NegativeFieldOfViewComesFromTheTable)
{
  testing_support::writeTextFile(path(), "Listed Cam 62.5\nCam Model X 70\n");
  EXPECT_FLOAT_EQ(describe("Listed Cam", -1.0f).approxHFOV(), 62.5f);
  EXPECT_FLOAT_EQ(describe("Cam Model X", -1.0f).approxHFOV(), 70.0f);
  // A model that the table does not list gets 55 degrees.
  EXPECT_FLOAT_EQ(describe("Unlisted", -1.0f).approxHFOV(), 55.0f);
  // Zero and positive values are kept.
  EXPECT_FLOAT_EQ(describe("Listed Cam", 40.0f).approxHFOV(), 40.0f);
}

TEST_F(CameraFovFile, AMissingFileGivesTheDefaultAndIsNotCreated)
{
  EXPECT_FLOAT_EQ(CameraInstanceInfo::approxHFOVFromTable("Any"), 55.0f);
  EXPECT_FLOAT_EQ(describe("Any", -1.0f).approxHFOV(), 55.0f);
  // Neither the direct lookup nor the making of a description may leave a file behind.
  EXPECT_FALSE(fs::exists(path()));
  // An empty table is read again, so a file that appears later is used.
  testing_support::writeTextFile(path(), "Any 44\n");
  EXPECT_FLOAT_EQ(CameraInstanceInfo::approxHFOVFromTable("Any"), 44.0f);
}

TEST_F(CameraFovFile, SetApproxHfovRewritesOnlyForChangesAboveATenth)
{
  const std::string original = "Listed Cam 62.5\nOther Cam 40\n";
  testing_support::writeTextFile(path(), original);
  CameraInstanceInfo info = describe("Listed Cam", 10.0f);

  // The comparison is with the table's 62.5, not with the 10 in the description: a difference of
  // 0.05 is too small to rewrite the file. The description takes the new value all the same.
  info.setApproxHFOV(62.55f);
  EXPECT_FLOAT_EQ(info.approxHFOV(), 62.55f);
  EXPECT_EQ(testing_support::readTextFile(path()), original);

  // Now the difference from the table is 0.2, so the file is rewritten with the new value and the
  // other model is kept.
  info.setApproxHFOV(62.7f);
  EXPECT_EQ(testing_support::readTextFile(path()), "Listed Cam 62.7\nOther Cam 40\n");

  CameraInstanceInfo fresh = describe("New Cam", 10.0f);
  fresh.setApproxHFOV(90.0f);
  // A model not yet listed is added, and its line takes its place in name order.
  EXPECT_EQ(testing_support::readTextFile(path()), "Listed Cam 62.7\nNew Cam 90\nOther Cam 40\n");
  EXPECT_FLOAT_EQ(describe("New Cam", -1.0f).approxHFOV(), 90.0f);
}

TEST_F(CameraFovFile, ValuesOutsideTheRangeNeverReachTheTable)
{
  // In the file: skipped on reading, so the model's descriptions still succeed.
  testing_support::writeTextFile(path(), "Broken Cam 0\nWide Cam 180\nGood Cam 50\n");
  EXPECT_FLOAT_EQ(describe("Broken Cam", -1.0f).approxHFOV(), 55.0f);
  EXPECT_FLOAT_EQ(describe("Wide Cam", -1.0f).approxHFOV(), 55.0f);

  // Stated by a client: kept by that description, not recorded.
  CameraInstanceInfo info = describe("Good Cam", 10.0f);
  info.setApproxHFOV(200.0f);
  EXPECT_FLOAT_EQ(info.approxHFOV(), 200.0f);
  EXPECT_FALSE(info.approxHFOVValid());
  info.setApproxHFOV(std::numeric_limits<float>::quiet_NaN());
  // A new description reads the table again and still finds 50, so neither 200 nor the value that
  // is not a number was recorded.
  EXPECT_FLOAT_EQ(describe("Good Cam", -1.0f).approxHFOV(), 50.0f);
  // The lines that reading skips are still there, which shows that the file was not rewritten at
  // all.
  EXPECT_EQ(testing_support::readTextFile(path()), "Broken Cam 0\nWide Cam 180\nGood Cam 50\n");
}

TEST(CameraInstanceInfo, FieldOfViewPostcondition)
{
  // Both ends of the range are excluded. Zero is not negative, so it is taken as stated and not
  // replaced from the table.
  for (const float fov : {0.0f, 180.0f, 200.0f})
    testing_support::expectFatal(
        [&] { CameraInstanceInfo("FileCamera", 0, "Model", {}, "", "", fov); },
        "Postcondition failure: approxHFOVValid()");
  EXPECT_TRUE(CameraInstanceInfo("FileCamera", 0, "Model", {}, "", "", 179.9f).approxHFOVValid());
}

TEST(CameraInstanceInfo, Validity)
{
  struct Case
  {
    const char* what;
    std::string type;
    int index;
    const char* model;
    const char* lensFile;
    float fov; // set after construction
    bool valid;
  };
  // The cases with a bad index, type or model have a good field of view and a lens file, so a
  // single field decides the result. The last two differ in the lens file alone: with one, the
  // field of view no longer matters.
  const Case cases[] = {
      {"complete", "FileCamera", 0, "Model", "", 55.0f, true},
      {"any free instance", "FileCamera", -1, "Model", "", 55.0f, true},
      {"instance -2", "FileCamera", -2, "Model", "cam.lens", 55.0f, false},
      {"no type", "", 0, "Model", "cam.lens", 55.0f, false},
      {"no model", "FileCamera", 0, "", "cam.lens", 55.0f, false},
      {"no lens file, bad field of view", "FileCamera", 0, "Model", "", 0.0f, false},
      {"lens file, bad field of view", "FileCamera", 0, "Model", "cam.lens", 0.0f, true},
  };
  for (const Case& c : cases) {
    // Construction uses index 0 and 55 degrees, because a bad field of view would already fail the
    // postcondition there. The values of the case are set afterwards.
    CameraInstanceInfo info(c.type, 0, c.model, {}, c.lensFile, "", 55.0f);
    info.setInstanceIndex(c.index);
    // A field of view outside the range only reaches a description this way; it is not
    // recorded for the model.
    if (c.fov != 55.0f)
      info.setApproxHFOV(c.fov);
    EXPECT_EQ(info.isValid(), c.valid) << c.what;
  }
  EXPECT_FALSE(CameraInstanceInfo().isValid());
}

TEST(CameraInstanceInfo, PreferredFormatAndItsIndex)
{
  using namespace ov::image;
  const std::vector<VideoFormat> formats = {VideoFormat(BGR_24U, 30, 640, 480),
                                            VideoFormat(BGR_24U, 15, 640, 480),
                                            VideoFormat(YUY2, 30, 640, 480)};
  CameraInstanceInfo info("DirectShowCamera", 1, "Model", formats, "", "", 50.0f);
  // The three formats share the size, and two share the rate of 30. The YUY2 one at index 2 is
  // preferred over the BGR one at index 0.
  EXPECT_EQ(info.preferredFormatIndex(), 2);
  EXPECT_EQ(info.preferredFormat().imageCode(), YUY2);
  EXPECT_TRUE(info.loop());
  EXPECT_EQ(info.movieChannel(), 0);
  EXPECT_TRUE(info.useFileTransformChain());

  info.setPreferredFormatIndex(1);
  EXPECT_EQ(info.preferredFormatIndex(), 1);
  EXPECT_EQ(info.preferredFormat().frameRate(), 15.0);
  // Three formats allow the indices 0 to 2, so 3 is the first one refused. The refused calls leave
  // the earlier choice of 1 in place.
  testing_support::expectFatal([&] { info.setPreferredFormatIndex(3); },
                               "Precondition failure: format_index < (int)_possible_formats.size()");
  testing_support::expectFatal([&] { info.setPreferredFormatIndex(-1); },
                               "Precondition failure: format_index >= 0");
  EXPECT_EQ(info.preferredFormatIndex(), 1);

  // Without formats there is nothing to prefer, and the index is -1, a value that the setter
  // itself does not accept.
  EXPECT_EQ(CameraInstanceInfo("FileCamera", 0, "Model", {}, "", "", 50.0f).preferredFormatIndex(), -1);
}

} // namespace camera_instance_info_test
