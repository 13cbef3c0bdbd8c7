// The output-data callback logger in a temporary folder: the folder, the text table and
// the binary files, which records of a frame they keep, and the end of delivery at
// destruction.

#include "posekit/engines/EODCallbackLogger.h"

#include "posekit/engines/tests/outputs/EngineFrames.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/outputdata/EngineOutputDataFileWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace eod_callback_logger_test {

namespace fs = std::filesystem;
using engines_test::idsOf;
using engines_test::trackedFrame;
using ov::engine::EODCallbackLogger;
using ov::engine::EngineInterface;

// The ids most of these tests log. The head record of a frame sits inside its face set, so the
// list names both.
const std::vector<std::uint8_t> kFaceSetAndHead{ov::eod::FaceSetOutputData::OBJECT_ID,
                                                ov::eod::HeadOutputDataV2::OBJECT_ID};

// Reads byte for byte, with no newline translation, because the binary logs come through here too.
// A file that cannot be opened gives an empty string, just like an empty file, so a test that
// cares about the difference has to check that the file exists.
std::string fileText(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end of the file adds no empty last line, and an empty or missing file gives no
// lines, so the size is the number of written rows.
std::vector<std::string> lines(const fs::path& path)
{
  std::istringstream in(fileText(path));
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);)
    found.push_back(line);
  return found;
}

/// The root records of a binary log file, in order.
std::vector<std::shared_ptr<ov::eod::EngineOutputData>> records(const fs::path& path)
{
  const std::string text = fileText(path);
  const std::vector<char> bytes(text.begin(), text.end());
  std::vector<std::shared_ptr<ov::eod::EngineOutputData>> found;
  std::int32_t pos = 0;
  // unSerialize moves pos past the record it has read, which is what ends the loop. A record that
  // does not read whole ends it early, so a cut-off file shows as too few records and not as an
  // error.
  while (pos < static_cast<std::int32_t>(bytes.size())) {
    std::shared_ptr<ov::eod::EngineOutputData> root(new ov::eod::EngineOutputData);
    if (!root->unSerialize(bytes, pos))
      break;
    found.push_back(root);
  }
  return found;
}

EngineInterface::EODAndImage output(const std::shared_ptr<VideoPipePack::VideoData>& item)
{
  // The image part stays empty; these tests look at the output data alone.
  return {item->engineOutputData(), {}};
}

class EODCallbackLoggerTest : public ::testing::Test
{
protected:
  // Joins the path and creates nothing, so a test decides for itself what exists before the logger
  // starts.
  fs::path folder(const std::string& name) const { return fs::path(temp.path().toStdString()) / name; }

  QTemporaryDir temp;
  EngineInterface::OutputDataSignal signal;
};

TEST_F(EODCallbackLoggerTest, AMissingFolderIsMadeWithItsParentsAndAnExistingOneIsUsedAsItIs)
{
  // None of the three levels exists yet. The logger lives for the inner block alone, so its files
  // are closed before they are looked at.
  const fs::path nested = folder("a/b/Logfiles");
  { EODCallbackLogger logger(kFaceSetAndHead, true, nested.string()); }
  // No frame was sent, so the files do not depend on one arriving.
  EXPECT_TRUE(fs::is_regular_file(nested / "eod.txt"));
  EXPECT_TRUE(fs::is_regular_file(nested / "HeadV2.fll"));

  // A foreign file shows that the second logger neither empties nor replaces the folder.
  std::ofstream(nested / "keep.txt") << "kept";
  { EODCallbackLogger logger(kFaceSetAndHead, true, nested.string()); }
  EXPECT_EQ(fileText(nested / "keep.txt"), "kept");
}

TEST_F(EODCallbackLoggerTest, AFolderThatCannotBeMadeIsALoadSaveErrorAndOpensNothing)
{
  // A plain file stands where a parent folder would have to be, so the folder below it cannot be
  // created.
  std::ofstream(folder("file")) << "in the way";
  const std::string blocked = folder("file/Logfiles").string();
  try {
    EODCallbackLogger logger(kFaceSetAndHead, true, blocked);
    FAIL() << "no error";
  } catch (const Debug::Error<IO::AbstractSaveable>& e) {
    // The details carry the path exactly as it was given, which tells the user which folder
    // failed.
    EXPECT_EQ(e.title(), "LoadSaveError");
    EXPECT_EQ(e.message(), "Could not create path");
    EXPECT_EQ(e.details(), blocked);
  }
  EXPECT_EQ(fileText(folder("file")), "in the way");
}

TEST_F(EODCallbackLoggerTest, AnEmptyOrRepeatedIdListIsTheFileWritersError)
{
  // Both errors leave through the constructor, but with different types: an empty list is an
  // invalid argument, a doubled id an error of the file writer.
  EXPECT_THROW(EODCallbackLogger({}, true, folder("logs").string()), std::invalid_argument);
  EXPECT_THROW(EODCallbackLogger({16, 16}, true, folder("logs").string()),
               ov::eod::io::EngineOutputDataFileError);
}

TEST_F(EODCallbackLoggerTest, TheFirstFrameWritesTheHeaderAndEveryFrameOneLine)
{
  // The table is read below while the logger is still alive, so each line has to be in the file by
  // the time send returns. The direct connection runs the receiver inside send.
  const fs::path logs = folder("logs");
  EODCallbackLogger logger(kFaceSetAndHead, true, logs.string());
  signal.connect(logger.slot(), ov::pattern::signalslot::policy::DirectConnection());

  // The header has to wait for the first frame with output data, because its columns come from the
  // records of that frame.
  signal.send(EngineInterface::EODAndImage{});
  EXPECT_EQ(fileText(logs / "eod.txt"), "") << "a frame without output data writes nothing";

  for (std::uint32_t frame = 1; frame <= 3; ++frame)
    signal.send(output(trackedFrame(frame)));
  const auto table = lines(logs / "eod.txt");
  ASSERT_EQ(table.size(), 4u);
  // A column is 15 characters wide, right-aligned, with one space after it: six spaces and the
  // nine letters of FRAME_NUM, or fourteen spaces and one digit.
  EXPECT_EQ(table[0].substr(0, 16), "      FRAME_NUM ") << table[0];
  EXPECT_NE(table[0].find("TRACK_STATE"), std::string::npos);
  EXPECT_EQ(table[1].substr(0, 16), std::string(14, ' ') + "1 ");
  EXPECT_EQ(table[3].substr(0, 16), std::string(14, ' ') + "3 ");
}

TEST_F(EODCallbackLoggerTest, TheHeadInsideTheFaceSetIsWrittenAndTheFaceSetsOtherRecordsAreLeftOut)
{
  const fs::path logs = folder("logs");
  // Kept beyond the logger's life, because the last checks look at what logging did to the frame's
  // own record.
  const auto item = trackedFrame(8);
  {
    // The block ends the logger before the files are read.
    EODCallbackLogger logger(kFaceSetAndHead, true, logs.string());
    signal.connect(logger.slot(), ov::pattern::signalslot::policy::DirectConnection());
    signal.send(output(item));
  }

  // The table: the columns of the root, its face set and the head, no more.
  std::shared_ptr<ov::eod::EngineOutputData> expected(new ov::eod::EngineOutputData);
  // Holds just the frame number and the head's track state. The frame also has timing, engine
  // state and face records; a column from one of them would make the comparison of whole lines
  // fail.
  expected->setFrameNumber(8);
  expected->ensureHeadOutputData()->setTrackState(1);
  std::ostringstream columns;
  std::ostringstream values;
  expected->writeColumnNames(columns);
  expected->writeValues(values);
  EXPECT_EQ(lines(logs / "eod.txt"), (std::vector<std::string>{columns.str(), values.str()}));

  // In the binary file record 16 hangs directly under the root, whereas in the frame it lies
  // inside the face set, as the check on the face set below shows.
  const auto heads = records(logs / "HeadV2.fll");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0]->frameNumber(), 8u);
  EXPECT_EQ(idsOf(*heads[0]), (std::vector<int>{16}));
  // The face record's id is not in the list, so it gets no file.
  EXPECT_FALSE(fs::exists(logs / "FaceV2.fll"));

  // The frame's own record still holds all its records for the other receivers.
  const auto face_set = item->engineOutputData()->faceSetOutputData();
  // Leaving records out must work on something other than the shared frame: taking them out of it
  // would take them from the other receivers as well.
  EXPECT_EQ(idsOf(*face_set), (std::vector<int>{16, 93}));
  EXPECT_EQ(idsOf(*item->engineOutputData()->engineStateOutputData()), (std::vector<int>{41}));
}

TEST_F(EODCallbackLoggerTest, WhenTheTableCannotBeOpenedTheBinaryFilesAreStillWritten)
{
  const fs::path logs = folder("logs");
  // A folder with the table's name keeps the table from being opened as a file, while the logs
  // folder itself is fine.
  fs::create_directories(logs / "eod.txt");
  {
    EODCallbackLogger logger(kFaceSetAndHead, true, logs.string());
    // Called directly, without the signal; the slot leads to the same result for a connected
    // logger.
    logger.receiveEOD(output(trackedFrame(1)));
    logger.receiveEOD(output(trackedFrame(2)));
  }
  EXPECT_EQ(records(logs / "HeadV2.fll").size(), 2u);
}

TEST_F(EODCallbackLoggerTest, AfterDestructionNoFrameArrivesAndEveryFileIsComplete)
{
  const fs::path logs = folder("logs");
  // On the heap, so that the test can end the logger while the signal is still there to send.
  auto logger = std::make_unique<EODCallbackLogger>(
      std::vector<std::uint8_t>{ov::eod::TimingOutputData::OBJECT_ID, ov::eod::FaceSetOutputData::OBJECT_ID,
                                ov::eod::HeadOutputDataV2::OBJECT_ID},
      true, logs.string());
  signal.connect(logger->slot(), ov::pattern::signalslot::policy::DirectConnection());
  for (std::uint32_t frame = 1; frame <= 50; ++frame)
    signal.send(output(trackedFrame(frame)));
  // After this the signal must have no receiver left: frame 51 would otherwise reach a destroyed
  // logger.
  logger.reset();
  signal.send(output(trackedFrame(51)));

  // One header line and 50 frames make 51; a 52nd line would be the late frame.
  EXPECT_EQ(lines(logs / "eod.txt").size(), 51u);
  EXPECT_EQ(records(logs / "Timing.fll").size(), 50u);
  const auto heads = records(logs / "HeadV2.fll");
  ASSERT_EQ(heads.size(), 50u);
  // The last record is frame 50, so the end of the file was written out and frame 51 is not in it.
  EXPECT_EQ(heads.back()->frameNumber(), 50u);
}

} // namespace eod_callback_logger_test
