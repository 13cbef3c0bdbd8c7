// The output-data file writer: one file per object id in a temporary folder,
// read back record by record through the factory.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineOutputDataFileWriter.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/outputdata/tests/TestRecords.h"
#include "posekit/outputdata/tests/TypicalFrame.h"

#include "posekit/foundation/tests/LogRecorder.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace engine_output_data_file_writer_test {

using namespace ov::eod;
using namespace posekit::test;
using ov::eod::io::EngineOutputDataFileError;
using ov::eod::io::EngineOutputDataFileWriter;
using ov::string::String;
namespace fs = std::filesystem;

// With this buffer a written frame can stay in memory until the file is closed. Tests that need a
// write to reach the file at once pass 0.
constexpr std::size_t kBuffer = 32768;

// Each test gets its own fixture object and with it a new temporary folder, which is deleted when
// the fixture goes away. Files of one test are therefore never seen by another.
class FileWriterTest : public ::testing::Test
{
protected:
  // A fatal failure here keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  fs::path folder() const { return fs::path(m_dir.path().toStdString()); }
  String directory() const { return String(folder().string()); }

  std::set<std::string> files() const
  {
    // A set, because the order in which a directory is listed is not defined.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::vector<char> contents(const std::string& name) const
  {
    std::ifstream in(folder() / name, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  /// The records of the file, read one after another through the factory.
  std::vector<std::shared_ptr<EngineOutputData>> records(const std::string& name) const
  {
    const std::vector<char> bytes = contents(name);
    std::vector<std::shared_ptr<EngineOutputData>> read;
    std::int32_t pos = 0;
    while (pos < static_cast<std::int32_t>(bytes.size())) {
      // The factory moves pos past each record it reads, which is what brings the loop to its end.
      const auto root = std::dynamic_pointer_cast<EngineOutputData>(
          SerializableFactory::instance().newObject(bytes, pos));
      EXPECT_TRUE(root);
      // Stops at a record that is not a root, since a failed read may not move pos and the loop
      // would then never finish.
      if (!root)
        break;
      read.push_back(root);
    }
    return read;
  }

  QTemporaryDir m_dir;
};

std::string noFilesOpen(EngineOutputDataFileWriter& writer)
{
  // Gives the message with which write refuses a frame when nothing is open. On a writer with open
  // files the frame would really be written.
  return argumentRefusal([&] { writer.write(*typicalFrame(1)); });
}

TEST_F(FileWriterTest, EachFileHoldsOneRootRecordPerFrameWithTheRecordOfItsId)
{
  EngineOutputDataFileWriter writer;
  // The ids select the files: 16 is HeadV2, 10 is Timing and 40 is EngineState. The empty string
  // is the suffix.
  writer.newLogFiles({16, 10, 40}, directory(), "", kBuffer);
  EXPECT_EQ(files(), (std::set<std::string>{"HeadV2.fll", "Timing.fll", "EngineState.fll"}));
  std::vector<std::shared_ptr<EngineOutputData>> frames;
  for (std::uint32_t n = 7; n < 10; ++n) {
    frames.push_back(typicalFrame(n));
    writer.write(*frames.back());
  }
  // The files have to be closed before they are read, or buffered records could be missing from
  // them.
  writer.closeAll();

  struct Expected
  {
    const char* file;
    std::uint8_t id;
  };
  for (const Expected& e : {Expected{"HeadV2.fll", HeadOutputDataV2::OBJECT_ID},
                            Expected{"Timing.fll", TimingOutputData::OBJECT_ID},
                            Expected{"EngineState.fll", EngineStateOutputData::OBJECT_ID}}) {
    SCOPED_TRACE(e.file);
    const auto read = records(e.file);
    ASSERT_EQ(read.size(), frames.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i]->frameNumber(), frames[i]->frameNumber());
      const auto subs = read[i]->allSubObjects();
      // Each file's root carries the frame number and a single sub-record, whatever else the frame
      // held.
      ASSERT_EQ(subs.size(), 1u);
      EXPECT_EQ(subs[0]->objectID(), e.id);
    }
  }
  // The head record sits in the frame's face set and comes back whole.
  EXPECT_FALSE(frames[0]->hasSubObject(HeadOutputDataV2::OBJECT_ID));
  // Index 1 is the second frame, number 8. Comparing the bytes covers all written fields of the
  // head record.
  EXPECT_EQ(serialized(*records("HeadV2.fll")[1]->subObject(HeadOutputDataV2::OBJECT_ID)),
            serialized(*frames[1]->headOutputData()));
}

TEST_F(FileWriterTest, FramesLackingTheRecordAndInvalidFramesAddNothing)
{
  EngineOutputDataFileWriter writer;
  writer.newLogFiles({10, 16}, directory(), "", 0);
  const auto without_head = typicalFrame(1);
  // Frame 1 has no head record left, so it goes to the timing file only.
  without_head->faceSetOutputData(0)->removeSubObject(HeadOutputDataV2::OBJECT_ID);
  writer.write(*without_head);
  const auto invalid = typicalFrame(2);
  // Both records are present in frame 2, but the flag of the frame itself keeps it out of both
  // files.
  invalid->setValid(false);
  writer.write(*invalid);
  // A record marked invalid inside a valid frame is left out too.
  const auto hidden = typicalFrame(3);
  // Frame 3 is the reverse of frame 1: the head file gets it and the timing file does not. That
  // leaves one record in each file.
  hidden->timingOutputData()->setValid(false);
  writer.write(*hidden);
  writer.closeAll();

  EXPECT_EQ(records("Timing.fll").size(), 1u);
  const auto heads = records("HeadV2.fll");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0]->frameNumber(), 3u);
}

TEST_F(FileWriterTest, DuplicateIdsCloseEveryFile)
{
  EngineOutputDataFileWriter writer;
  try {
    // The duplicate is noticed only when the second 16 is reached, after the first file has been
    // created.
    writer.newLogFiles({16, 16}, directory(), "", kBuffer);
    ADD_FAILURE() << "no exception";
  } catch (const EngineOutputDataFileError& e) {
    EXPECT_STREQ(e.what(), "EngineOutputDataFileWriter::newLogFiles: duplicate object IDs");
    EXPECT_STREQ(e.errorName(), "EngineOutputDataFileError");
  }
  // The first file was made and closed again.
  EXPECT_EQ(files(), (std::set<std::string>{"HeadV2.fll"}));
  EXPECT_EQ(noFilesOpen(writer), "no files are open");
  // After the failure the writer is back in its closed state and can be opened again, even on the
  // same file.
  writer.newLogFiles({16}, directory(), "", kBuffer);
  writer.write(*typicalFrame(1));
}

TEST_F(FileWriterTest, IdsWithoutAFileNameAreSkippedWithAWarning)
{
  LogRecorder log;
  EngineOutputDataFileWriter writer;
  // Neither 99 nor 13 has a file name. The call goes on with 16 and does not throw.
  writer.newLogFiles({16, 99, 13}, directory(), "", kBuffer);
  EXPECT_EQ(files(), (std::set<std::string>{"HeadV2.fll"}));
  // The space after the number keeps the search from matching a longer id.
  for (const char* id : {"ID 99 ", "ID 13 "}) {
    const auto warnings = log.containing(id);
    ASSERT_EQ(warnings.size(), 1u) << id;
    EXPECT_EQ(warnings[0].level, 1);
  }
  // One named id is enough: this write must not throw.
  writer.write(*typicalFrame(1));

  // Only such ids: nothing opens.
  EngineOutputDataFileWriter none;
  // Even with nothing to open the call itself succeeds. Only the later write is refused.
  none.newLogFiles({13}, directory(), "", kBuffer);
  EXPECT_EQ(noFilesOpen(none), "no files are open");
}

TEST_F(FileWriterTest, FileNamesFromDirectoryNameAndSuffix)
{
  struct Case
  {
    const char* what;
    std::string directory;
    const char* suffix;
    fs::path expected;
  };
  // The suffix goes between the name and the extension. In the backslash case the file lands in
  // the temporary folder under the single name logs\HeadV2.fll.
  const Case cases[] = {
      {"plain folder", folder().string(), "", folder() / "HeadV2.fll"},
      {"folder ending in /", folder().string() + "/", "_run2", folder() / "HeadV2_run2.fll"},
      // On Linux a backslash is part of the name: no "/" is added after it.
      {"folder ending in \\", (folder() / "logs\\").string(), "", folder() / "logs\\HeadV2.fll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutputDataFileWriter writer;
    writer.newLogFiles({16}, String(c.directory), String(c.suffix), kBuffer);
    writer.closeAll();
    EXPECT_TRUE(fs::exists(c.expected));
  }

  // An empty directory is the working folder, not the root folder.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the writer is
  // gone.
  fs::current_path(folder());
  {
    EngineOutputDataFileWriter writer;
    // If a "/" were added to the empty directory, the path would be /Timing_here.fll, in the root
    // folder.
    writer.newLogFiles({10}, String(), "_here", kBuffer);
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(folder() / "Timing_here.fll"));
}

TEST_F(FileWriterTest, RefusalsBeforeOpeningLeaveTheWriterAsItWas)
{
  EngineOutputDataFileWriter writer;
  EXPECT_EQ(argumentRefusal([&] { writer.newLogFiles({}, directory(), "", kBuffer); }),
            "the list of object IDs to log cannot be empty");
  EXPECT_EQ(noFilesOpen(writer), "no files are open");
  writer.newLogFiles({10}, directory(), "", kBuffer);
  try {
    // Refused because Timing.fll is still open. The check comes before any file is touched, so
    // HeadV2.fll must not exist at the end.
    writer.newLogFiles({16}, directory(), "", kBuffer);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message starts with the source location in lower case and with backslashes. rfind from
    // position 0 tests for exactly that prefix.
    EXPECT_EQ(std::string(e.what()).rfind("eod\\io\\engineoutputdatafilewriter:", 0), 0u);
    EXPECT_EQ(checkMessage(e.what()), "files already open");
  }
  // Still open on the first file only.
  writer.write(*typicalFrame(4));
  writer.closeAll();
  EXPECT_EQ(records("Timing.fll").size(), 1u);
  EXPECT_FALSE(fs::exists(folder() / "HeadV2.fll"));

  // closeAll ends writing; the writer opens again, truncating the files.
  EXPECT_EQ(noFilesOpen(writer), "no files are open");
  writer.newLogFiles({10}, directory(), "", kBuffer);
  writer.closeAll();
  // The file held frame 4 before. Opening it again empties it even when nothing is written
  // afterwards.
  EXPECT_TRUE(contents("Timing.fll").empty());
}

TEST_F(FileWriterTest, AFileThatCannotBeOpenedClosesTheOthers)
{
  // A directory with the name of the file makes opening it fail.
  fs::create_directory(folder() / "HeadV2.fll");
  EngineOutputDataFileWriter writer;
  try {
    // 10 comes first, so the timing file is already open when 16 fails, and it has to be closed
    // again.
    writer.newLogFiles({10, 16}, directory(), "", kBuffer);
    ADD_FAILURE() << "no exception";
  } catch (const EngineOutputDataFileError& e) {
    EXPECT_STREQ(e.what(), "EngineOutputDataFileWriter::newLogFiles: could not open file.");
  }
  EXPECT_EQ(noFilesOpen(writer), "no files are open");
}

TEST_F(FileWriterTest, WriteFailuresCloseEveryFileAndShortClosesAreLogged)
{
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "/dev/full is missing";
  // Every write to /dev/full fails as if the disk were full, while opening it works. The link puts
  // it where the writer expects its file.
  fs::create_symlink("/dev/full", folder() / "HeadV2.fll");
  LogRecorder log;

  // Unbuffered, the first write fails.
  {
    EngineOutputDataFileWriter writer;
    // 10 is opened along with 16, so the check after the failure also covers a file that had no
    // error of its own.
    writer.newLogFiles({10, 16}, directory(), "", 0);
    try {
      writer.write(*typicalFrame(1));
      ADD_FAILURE() << "no exception";
    } catch (const EngineOutputDataFileError& e) {
      EXPECT_STREQ(e.what(), "Failed to write to stream.");
    }
    EXPECT_EQ(noFilesOpen(writer), "no files are open");
  }
  // The failed write was reported by an exception, so no warning about an incomplete file is
  // logged on top of it.
  EXPECT_TRUE(log.containing("could not be written").empty());

  // Buffered, the loss shows when the file is closed.
  EngineOutputDataFileWriter writer;
  writer.newLogFiles({16}, directory(), "", kBuffer);
  // Does not throw, because the frame fits into the buffer and nothing has reached the device yet.
  writer.write(*typicalFrame(1));
  // closeAll writes out the buffer and reports the loss as a warning that names the file, not as
  // an exception.
  writer.closeAll();
  const auto warnings = log.containing("could not be written completely");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("HeadV2.fll"), std::string::npos);
}

TEST(FileWriterNames, TableOfObjectIds)
{
  struct Case
  {
    std::uint8_t id;
    const char* name;
  };
  // The ids that get a file, with their names. Ids outside the table are skipped by newLogFiles
  // and refused by objectIDToFileName.
  const Case table[] = {{10, "Timing"}, {11, "Head"},          {15, "Eye"},         {16, "HeadV2"},
                        {19, "World"},  {20, "Features"},      {32, "Inertia"},     {34, "GPS"},
                        {35, "GPSV2"},  {36, "Custom_Events"}, {40, "EngineState"}, {43, "WorldV2"},
                        {91, "Face"},   {93, "FaceV2"}};
  for (const Case& c : table)
    EXPECT_EQ(EngineOutputDataFileWriter::objectIDToFileName(c.id).toStdString(), c.name);
  // Setting a name for an id that already has one is allowed. The same name is used here, so the
  // table stays as it was.
  EngineOutputDataFileWriter::setObjectIDFileName(93, "FaceV2");
  EXPECT_EQ(EngineOutputDataFileWriter::objectIDToFileName(93).toStdString(), "FaceV2");

  try {
    // Has to come before 12 is given a name further down, after which the lookup succeeds.
    EngineOutputDataFileWriter::objectIDToFileName(12);
    ADD_FAILURE() << "no exception";
  } catch (const EngineOutputDataFileError& e) {
    EXPECT_STREQ(e.what(), "EngineOutputDataFileWriter::objectIDToFileName - unknown object ID");
  }
  // An added name is used from then on.
  EngineOutputDataFileWriter::setObjectIDFileName(12, "EyeClosure");
  // The names are set through static calls and shared by all writers of the process. An added name
  // therefore outlives this test, and naming 13 or 99 here would affect the test that expects them
  // to be skipped.
  EXPECT_EQ(EngineOutputDataFileWriter::objectIDToFileName(12).toStdString(), "EyeClosure");
}

} // namespace engine_output_data_file_writer_test
