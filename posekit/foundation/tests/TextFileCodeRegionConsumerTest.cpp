/*
 * Drives TextFileCodeRegionConsumer and checks the text file it leaves behind: a table of threads,
 * a table of events, then one line for each begin or end of a region. The file appears when the
 * consumer is destroyed, so the consumer, or the logger that holds it, lives in an inner scope and
 * the file is read after that scope. Where exact times matter, a fake counter moved by the test
 * replaces the clock. Expected thread ids and names come from the live ThreadRegistry, not from
 * fixed text.
 */
#include "posekit/foundation/TextFileCodeRegionConsumer.h"

#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "platform/clock/PerformanceCounter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace text_file_code_region_consumer_test {

using ov::debug::profiling::ProfileEvent;
using ov::debug::profiling::TextFileCodeRegionConsumer;
using ov::string::String;

// The counter source is a plain function pointer and can carry no object, so the count is global.
// Two FakeCounters alive at once would overwrite each other's count.
std::atomic<std::uint64_t> g_count{0};
std::uint64_t fakeCount() { return g_count.load(); }

// Counts of one microsecond each, set by the test.
class FakeCounter
{
public:
  // The count is set before the source is installed, so the first reading already sees start. The
  // frequency of 1000000 per second makes 1000 counts one millisecond.
  FakeCounter(std::uint64_t start)
  {
    g_count = start;
    platform::clock::setPerformanceCounterSource(&fakeCount, 1000000);
  }
  // Takes the fake source out again, so that it does not stay installed for later tests.
  ~FakeCounter() { platform::clock::setPerformanceCounterSource(nullptr, 0); }
  void set(std::uint64_t count) { g_count = count; }
};

// A locale with a decimal comma while it lives, when one is installed: the
// trace's times must not follow it.
class CommaLocale
{
public:
  // With a null name setlocale only reports the current locale. The result is copied into a string
  // because later setlocale calls may overwrite the storage it points to.
  CommaLocale() : _previous(std::setlocale(LC_ALL, nullptr))
  {
    // The first name the system accepts wins. With none installed the locale stays as it was, and
    // the test still runs but without a decimal comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_ALL, name))
        return;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, _previous.c_str()); }

private:
  std::string _previous;
};

// The text "(no file)" lets a test tell a missing file from an empty one.
std::string readFile(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return "(no file)";
  return file.readAll().toStdString();
}

// The trace's thread table as the registry gives it now.
std::string threadTable()
{
  // Compare it with a trace only while the registry still has the threads it had when the trace
  // was written; a thread registered in between adds a row.
  std::string text = "ThreadID    Name\n";
  for (int i = 1; i <= ov::thread::ThreadRegistry::threadCount(); ++i)
    text += std::to_string(i) + "           " + ov::thread::ThreadRegistry::name(i).toUtf8() + "\n";
  return text;
}

// An event line: id, nine spaces, name.
std::string eventLine(int id, const char* name) { return std::to_string(id) + "         " + name + "\n"; }

// Returns the lines after the record header. A missing header and a trace without records both
// give an empty vector, so a caller that expects records has to check the size or the contents.
std::vector<std::string> recordLines(const std::string& trace)
{
  const std::string header = "Time(ms) ThreadID EventID Direction\n";
  const auto at = trace.find(header);
  std::vector<std::string> lines;
  if (at == std::string::npos)
    return lines;
  std::istringstream in(trace.substr(at + header.size()));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class TextFileCodeRegionConsumerTest : public ::testing::Test
{
protected:
  // A failed ASSERT here keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
  QString tracePath() const { return _dir.filePath(QStringLiteral("tracing.txt")); }

  QTemporaryDir _dir;
};

TEST_F(TextFileCodeRegionConsumerTest, WritesTheTraceLayoutWhenDestroyed)
{
  // The start is not zero, which shows that trace times count from the consumer's beginning:
  // 5012345 - 5000000 is 12345 microseconds, written as 12.345.
  FakeCounter counter(5000000);
  ProfileEvent outer{"foundation!thread/lock!Lock::lock!"};
  ProfileEvent inner{"facesearchv2!private/facedetector/facedetector!FaceDetector::searchFrame!iteration"};
  outer.id = 17;
  inner.id = 2;
  const int self = ov::thread::ThreadRegistry::threadId();
  {
    // Declared before the consumer and so destroyed after it: the comma locale is still in force
    // while the consumer's destructor writes the file.
    CommaLocale comma;
    auto consumer = std::make_unique<TextFileCodeRegionConsumer>(String(tracePath()));
    consumer->registerEvent(&outer);
    consumer->registerEvent(&inner);
    counter.set(5012345);
    consumer->beginCodeRegion(&outer);
    counter.set(5012400);
    consumer->beginCodeRegion(&inner);
    counter.set(6000001);
    consumer->endCodeRegion(&inner);
    counter.set(6000002);
    consumer->endCodeRegion(&outer);
    EXPECT_EQ(readFile(tracePath()), "(no file)") << "nothing is written before the end";
  }
  const std::string t = std::to_string(self);
  // Events are listed by id, 2 before 17, although 17 was registered first; records keep the order
  // of the calls. The last two times pass 1000 ms and show no grouping mark.
  EXPECT_EQ(readFile(tracePath()),
            threadTable() +
                "\nEventID   Name\n" + eventLine(2, inner.name) + eventLine(17, outer.name) +
                "\nTime(ms) ThreadID EventID Direction\n"
                "12.345 " + t + " 17 >\n"
                "12.400 " + t + " 2 >\n"
                "1000.001 " + t + " 2 <\n"
                "1000.002 " + t + " 17 <\n");
}

TEST_F(TextFileCodeRegionConsumerTest, ReplacesAnEarlierTraceAndKeepsTheFirstEventOfAnId)
{
  {
    // The inner scope closes the old file, so its text is in place before the consumer replaces
    // it.
    QFile old(tracePath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier, longer trace that must not survive in any part\n");
  }
  ProfileEvent first{"m!a!first!"};
  ProfileEvent clash{"m!a!clash!"};
  first.id = 1;
  // Two events with one id: the first one registered keeps the row, and the second leaves no
  // trace.
  clash.id = 1;
  {
    TextFileCodeRegionConsumer consumer{String(tracePath())};
    consumer.registerEvent(&first);
    consumer.registerEvent(&clash);
  }
  const std::string trace = readFile(tracePath());
  EXPECT_EQ(trace.find("earlier"), std::string::npos);
  // The leading newline ties the id to the start of a line, so that the 1 cannot match the end of
  // a longer id such as 11.
  EXPECT_NE(trace.find("\n" + eventLine(1, "m!a!first!")), std::string::npos) << trace;
  EXPECT_EQ(trace.find("clash"), std::string::npos);
  EXPECT_TRUE(recordLines(trace).empty());
}

// A long run keeps at most memoryRecords in memory and still loses nothing.
TEST_F(TextFileCodeRegionConsumerTest, MemoryIsBoundedAndNoRecordIsLost)
{
  FakeCounter counter(0);
  ProfileEvent e{"m!s!f!"};
  e.id = 1;
  const std::string self = std::to_string(ov::thread::ThreadRegistry::threadId());
  std::vector<std::string> expected;
  {
    // Each round adds two records, so 11 rounds make 22 and pass the limit of 4 several times
    // over.
    TextFileCodeRegionConsumer consumer(String(tracePath()), 4);
    consumer.registerEvent(&e);
    for (int i = 0; i < 11; ++i) {
      // Round i stands at i * 1000 microseconds, so round 3 is written as "3.000" for both its
      // begin and its end.
      counter.set(1000u * static_cast<unsigned>(i));
      consumer.beginCodeRegion(&e);
      consumer.endCodeRegion(&e);
      EXPECT_LE(consumer.recordsInMemory(), 4u);
      expected.push_back(std::to_string(i) + ".000 " + self + " 1 >");
      expected.push_back(std::to_string(i) + ".000 " + self + " 1 <");
    }
    EXPECT_EQ(consumer.droppedRecords(), 0u);
  }
  EXPECT_EQ(recordLines(readFile(tracePath())), expected);
}

TEST_F(TextFileCodeRegionConsumerTest, RegionOnTwoThreadsGivesTheirRegistryIds)
{
  ProfileEvent e{"m!s!f!"};
  e.id = 1;
  int mainId = ov::thread::ThreadRegistry::threadId();
  int workerId = 0;
  {
    TextFileCodeRegionConsumer consumer{String(tracePath())};
    consumer.registerEvent(&e);
    // The main thread begins before the worker starts and ends after the join, which fixes the
    // record order: main, worker, worker, main.
    consumer.beginCodeRegion(&e);
    std::thread worker([&] {
      // The worker registers itself before its first region, so its records carry this id. The
      // join below makes the plain int readable from the main thread.
      workerId = ov::thread::ThreadRegistry::threadStarted(String("Profiled worker"));
      consumer.beginCodeRegion(&e);
      consumer.endCodeRegion(&e);
      ov::thread::ThreadRegistry::threadEnded();
    });
    worker.join();
    consumer.endCodeRegion(&e);
  }
  // With equal ids the checks on each line below would prove nothing.
  ASSERT_NE(workerId, mainId);
  const std::string trace = readFile(tracePath());
  // rfind with position 0 can match only at the very start, so this asks whether the trace begins
  // with the table.
  EXPECT_EQ(trace.rfind(threadTable(), 0), 0u) << "every registry id from 1 up";
  // The worker has ended by the time the trace is written, yet its name still has to be listed.
  EXPECT_NE(trace.find(std::to_string(workerId) + "           Profiled worker\n"), std::string::npos);
  const auto lines = recordLines(trace);
  ASSERT_EQ(lines.size(), 4u);
  // Gives the second field of a record; the time is read as text only to step over it.
  const auto threadOf = [](const std::string& line) {
    std::istringstream in(line);
    std::string time;
    int thread = 0;
    in >> time >> thread;
    return thread;
  };
  EXPECT_EQ(threadOf(lines[0]), mainId);
  EXPECT_EQ(threadOf(lines[1]), workerId);
  EXPECT_EQ(threadOf(lines[2]), workerId);
  EXPECT_EQ(threadOf(lines[3]), mainId);
}

TEST_F(TextFileCodeRegionConsumerTest, TraceThatCannotBeCreatedIsDroppedQuietly)
{
  ProfileEvent e{"m!s!f!"};
  e.id = 1;
  const QString path = _dir.filePath(QStringLiteral("no-such-folder/tracing.txt"));
  {
    TextFileCodeRegionConsumer consumer{String(path)};
    consumer.registerEvent(&e);
    // The region is left open on purpose, so the destructor meets both an unfinished region and a
    // path whose folder does not exist, and still must not throw.
    consumer.beginCodeRegion(&e);
  }
  EXPECT_FALSE(QFile::exists(path));
}

// Through a logger, as the library uses it: registration and records.
TEST_F(TextFileCodeRegionConsumerTest, SelectedByTheLoggerRecordsEnabledRegionsOnly)
{
  {
    ov::debug::profiling::ProfileEventLogger logger(String("TextFileCodeRegion"));
    const String path(tracePath());
    // The factory captures path by value, so it does not depend on this local when it is called.
    logger.registerConsumer({"textfilecoderegion",
                             [path] { return std::make_shared<TextFileCodeRegionConsumer>(path); }});
    // The two names differ only in case, and the consumer must still become active.
    ASSERT_NE(logger.activeConsumer(), nullptr);
    logger.setConfiguration({{String("*!off!"), false}});
    ProfileEvent on{"m!s!on!"};
    ProfileEvent off{"m!s!off!"};
    logger.beginCodeRegion(&on);
    logger.beginCodeRegion(&off);
    logger.endCodeRegion(&off);
    logger.endCodeRegion(&on);
  }
  const std::string trace = readFile(tracePath());
  // The disabled event is still registered, with id 2 after the first event's 1; only its records
  // are left out.
  EXPECT_NE(trace.find("\n" + eventLine(1, "m!s!on!") + eventLine(2, "m!s!off!")), std::string::npos) << trace;
  const auto lines = recordLines(trace);
  ASSERT_EQ(lines.size(), 2u) << trace;
  // The real clock runs here, so only the event id and the direction, the last four characters,
  // can be compared.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " 1 >");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 4), " 1 <");
}

} // namespace text_file_code_region_consumer_test
