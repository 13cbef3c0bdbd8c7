/*
 * Drives the controller library through its C interface, and the config parser directly through
 * applyConfigText. The fixture gives the library a configuration home of its own, so a test writes
 * a file, calls VXICInit to have it read, and then compares getters. Refresh tests call
 * RefreshData instead and read the calls back as records. Library state outlives a single test:
 * the fixture clears records and scripts, but the constants stay until the next VXICInit, so a
 * test that looks at them has to call it first.
 */
#include "vxcontrolic.h"
#include "vxcontrolic_test.h"

#include "viewhub/vxcontrolic/ControllerConfig.h"

#include "posekit/foundation/tests/TestDirectory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace controller_stand_in_test {

using viewhub::vxcontrolic::applyConfigText;
using viewhub::vxcontrolic::ControllerConstants;

// A configuration home of the test's own; the file is written on demand.
class ControllerStandIn : public ::testing::Test
{
protected:
  ControllerStandIn() : _home("vxcontrolic_")
  {
    ::setenv("XDG_CONFIG_HOME", _home.dir().c_str(), 1);
    // Created even for tests that write nothing, so there only the file itself is absent.
    std::filesystem::create_directories(_home.dir() / "Vantex");
    // Restarts the sequence at 1, which the tests comparing absolute sequence numbers rely on.
    VXTestReset();
  }
  // Without this, a scripted VXICInit answer of 1 would carry over into whatever runs next.
  ~ControllerStandIn() override { VXTestReset(); }

  void writeConfig(const std::string& text) const { _home.write("Vantex/vxcontrolic.conf", text); }

  // Allocates for the full capacity, then shrinks to the count returned; the library never keeps
  // more than that, so one call fetches everything.
  std::vector<VXRefreshRecord> refreshes() const
  {
    std::vector<VXRefreshRecord> records(VXIC_TEST_REFRESH_CAPACITY);
    records.resize(VXTestRefreshRecords(records.data(), records.size()));
    return records;
  }

  ov::test::TestDirectory _home;
};

// Every getter against what it answers by default and what "name=value" sets.
struct Getter
{
  const char* name;
  // Widening float and int results to double loses nothing, so one table serves all three return
  // types with exact comparison.
  std::function<double()> get;
  double standard;
  const char* line;
  double configured;
};

const std::vector<Getter>& getters()
{
  // T0 is a float, so its default is written double(0.1f): 0.1f widened differs from the double
  // 0.1. RangeMin is a double throughout and takes a plain 0.4.
  static const std::vector<Getter> table = {
      {"F", [] { return VXGetF(); }, 3000, "F=650.25", 650.25},
      {"A", [] { return VXGetA(); }, 10, "A=0.5", 0.5},
      {"Cot", [] { return VXGetCot(); }, 0, "Cot=-0.125", -0.125},
      {"T0", [] { return VXGetT0(); }, double(0.1f), "T0=0.25", 0.25},
      {"Xoff", [] { return VXGetXoff(); }, 0, "Xoff=1.5", 1.5},
      {"Pitch", [] { return VXGetPitch(); }, 0, "Pitch=2.75", 2.75},
      {"XoffAdd", [] { return VXGetXoffAdd(); }, 0, "XoffAdd=-3.5", -3.5},
      {"ViewNum", [] { return VXGetViewNum(); }, 2, "ViewNum=9", 9},
      {"RangeMin", [] { return VXGetRangeMin(); }, 0.4, "RangeMin=0.3", 0.3},
      {"RangeMax", [] { return VXGetRangeMax(); }, 1.0, "RangeMax=1.2", 1.2},
      {"Prediction", [] { return VXGetPrediction(); }, 20, "Prediction=-40", -40},
      {"Fx", [] { return VXGetFx(); }, 600, "Fx=612.5", 612.5},
      {"Fy", [] { return VXGetFy(); }, 600, "Fy=613.5", 613.5},
      {"Px", [] { return VXGetPx(); }, 320, "Px=330.5", 330.5},
      {"Py", [] { return VXGetPy(); }, 240, "Py=250.5", 250.5},
      {"Skew", [] { return VXGetSkew(); }, 0, "Skew=0.01", 0.01},
      {"K1", [] { return VXGetK1(); }, 0, "K1=-0.2", -0.2},
      {"Resw", [] { return VXGetResw(); }, 640, "Resw=1280", 1280},
      {"Resh", [] { return VXGetResh(); }, 480, "Resh=720", 720},
      {"Version", [] { return VXGetVersion(); }, 1, "Version=7", 7},
  };
  return table;
}

TEST_F(ControllerStandIn, AnswersTheDefaultsWithoutAFile)
{
  // Needed even with no file, since constants read by an earlier test would otherwise still be in
  // place.
  EXPECT_EQ(VXICInit(), 0);
  ASSERT_EQ(getters().size(), 20u); // with RefreshData, VXICInit and VXICClose: 23 functions
  for (const Getter& g : getters())
    EXPECT_EQ(g.get(), g.standard) << g.name;
}

TEST_F(ControllerStandIn, AFileReplacesEveryConstantWhateverTheLocale)
{
  std::string text;
  for (const Getter& g : getters())
    text += std::string(g.line) + "\n";
  writeConfig(text);
  // A German locale writes 0,5: the reader must not follow it.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                      std::setlocale(LC_ALL, "de_DE.utf8") != nullptr;
  // Read while the comma locale is active: a parser following it would stop at the point in
  // "F=650.25".
  VXICInit();
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_ALL, "C");
  // The float constants' values are exact in float, so every getter answers
  // the configured number itself.
  for (const Getter& g : getters())
    EXPECT_EQ(g.get(), g.configured) << g.name;
  // Placed after the checks, so they still count when the locale is missing.
  if (!german)
    GTEST_SKIP() << "no German locale installed; read in the C locale only";
}

TEST_F(ControllerStandIn, VXICInitReadsTheFileAgain)
{
  writeConfig("A=4\n");
  VXICInit();
  EXPECT_EQ(VXGetA(), 4.0f);
  writeConfig("F=700\n");
  VXICInit();
  EXPECT_EQ(VXGetA(), 10.0f) << "a constant left out of the file is back at its default";
  EXPECT_EQ(VXGetF(), 700.0f);
}

TEST(ControllerConfigText, LinesThatDoNotParseKeepTheDefault)
{
  // The default of 10 marks a rejected line. "A=0,5" must be refused whole, not read as 0, and
  // 1e300 does not fit a float. With repeated lines the last valid one wins: "A=4\nA=oops" stays
  // at 4 and does not fall back to 10.
  struct Case
  {
    const char* text;
    float a; // VXGetA's value afterwards
  } cases[] = {
      {"A=4", 4},    {"  A \t=\t 4  \r", 4}, {"A=+4", 4},        {"A=4e-1", 0.4f}, {"A=0", 0},
      {"A=0,5", 10}, {"A=4 mm", 10},         {"A=", 10},         {"A", 10},        {"a=4", 10},
      {"AA=4", 10},  {"A=nan", 10},          {"A=inf", 10},      {"A=1e300", 10},  {"A=0x10", 10},
      {"# A=4", 10}, {"A==4", 10},           {"A=4\nA=oops", 4}, {"A=4\nA=5", 5},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so no value leaks from the one before.
    ControllerConstants k;
    applyConfigText(c.text, k);
    EXPECT_EQ(k.a, c.a) << c.text;
    // No case names F, so a change here would mean a line reached the wrong constant.
    EXPECT_EQ(k.f, 3000.0f) << c.text;
  }
  ControllerConstants k;
  applyConfigText("ViewNum=2.5\nVersion=3\nlog=1\n", k);
  EXPECT_EQ(k.viewNum, 2) << "an integer constant takes no fraction";
  EXPECT_EQ(k.version, 3);
  EXPECT_TRUE(k.log);
}

TEST_F(ControllerStandIn, ReadsOnlyTheFirst64KiB)
{
  // Padding lines up to just short of the limit, then a line cut by it, then
  // one wholly beyond it.
  std::string text = "A=4\n";
  // Starting from 4 bytes and adding 2 at a time, this stops at exactly 65530. The 7 bytes of the
  // F line then leave "F=1234" inside the limit and only its newline outside, so the cut line
  // would still parse if the reader did not drop it.
  while (text.size() < viewhub::vxcontrolic::kMaxConfigBytes - 6)
    text += "#\n";
  text += "F=1234\n"; // crosses the 64 KiB mark
  text += "T0=0.5\n";
  writeConfig(text);
  VXICInit();
  EXPECT_EQ(VXGetA(), 4.0f);
  EXPECT_EQ(VXGetF(), 3000.0f) << "a line cut at the limit is left out";
  EXPECT_EQ(VXGetT0(), 0.1f);
}

TEST_F(ControllerStandIn, RecordsEveryRefreshFromSeveralThreadsInOrder)
{
  // The total of 2000 must stay within the 4096 kept records, and kPerThread below 1000, or format
  // could no longer be split back into thread and index.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each argument carries (thread, index) in its own way.
        const float v = float(t * 1000 + i);
        // The largest value is 3499 + 4, so all of them, halves included, are exact in float and
        // can be compared with ==.
        RefreshData(v, v + 0.5f, v + 1, v + 2, v + 3, v + 4, (i % 2) == 1, t * 1000 + i,
                    (i % 3) == 0);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  const auto records = refreshes();
  ASSERT_EQ(records.size(), size_t(kThreads * kPerThread));
  std::vector<int> nextOfThread(kThreads, 0);
  for (size_t n = 0; n < records.size(); ++n) {
    const VXRefreshRecord& r = records[n];
    // Threads may interleave freely, but the records must be in sequence order without gaps.
    EXPECT_EQ(r.sequence, n + 1);
    const int t = r.format / 1000;
    const int i = r.format % 1000;
    // These two stop the test before t is used as an index into nextOfThread.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, nextOfThread[t]++) << "a thread's refreshes keep their order";
    const float v = float(r.format);
    EXPECT_EQ(r.xoff, v);
    EXPECT_EQ(r.pitch, v + 0.5f);
    EXPECT_EQ(r.left, v + 1);
    EXPECT_EQ(r.top, v + 2);
    EXPECT_EQ(r.right, v + 3);
    EXPECT_EQ(r.bottom, v + 4);
    EXPECT_EQ(r.lost, (i % 2) == 1);
    EXPECT_EQ(r.eco, (i % 3) == 0);
    EXPECT_EQ(r.result, 0);
  }
}

TEST_F(ControllerStandIn, KeepsTheLast4096Refreshes)
{
  for (int i = 0; i < VXIC_TEST_REFRESH_CAPACITY + 10; ++i)
    RefreshData(0, 0, 0, 0, 0, 0, false, i, false);
  const auto records = refreshes();
  ASSERT_EQ(records.size(), size_t(VXIC_TEST_REFRESH_CAPACITY));
  // Formats run from 0 to 4105 and the first ten are dropped. The sequence still counts dropped
  // calls, so the last one is 4106.
  EXPECT_EQ(records.front().format, 10);
  EXPECT_EQ(records.back().format, VXIC_TEST_REFRESH_CAPACITY + 9);
  EXPECT_EQ(records.back().sequence, uint64_t(VXIC_TEST_REFRESH_CAPACITY + 10));
}

TEST_F(ControllerStandIn, AnswersTheScriptedResults)
{
  // This answer holds for every later start, hence two calls, while refresh answers are used up
  // one by one.
  VXTestScriptInitResult(1);
  EXPECT_EQ(VXICInit(), 1);
  EXPECT_EQ(VXICInit(), 1);
  // The 0 in the middle takes a turn of its own, so -7 goes to the third refresh.
  const int script[] = {3, 0, -7};
  VXTestScriptRefreshResults(script, 3);
  std::vector<int> answers;
  for (int i = 0; i < 5; ++i)
    answers.push_back(RefreshData(0, 0, 0, 0, 0, 0, true, 0, false));
  EXPECT_EQ(answers, (std::vector<int>{3, 0, -7, 0, 0}));
  const auto records = refreshes();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].result, 3);
  EXPECT_EQ(records[2].result, -7);
  VXICClose();
  const VXLifecycleRecord life = VXTestLifecycle();
  EXPECT_EQ(life.init_calls, 2u);
  EXPECT_EQ(life.last_init_sequence, 2u);
  EXPECT_EQ(life.close_calls, 1u);
  EXPECT_EQ(life.last_close_sequence, 8u) << "after the two starts and five refreshes";
  VXTestReset();
  EXPECT_EQ(VXICInit(), 0) << "a reset forgets the script";
}

} // namespace controller_stand_in_test
