// Time records through the exports: normal form, arithmetic, seconds, the part
// setters, text, the UTC clock, null pointers and the uninitialised answer.
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

// Found by argument lookup: the record is the header's, in the global namespace.
static bool operator==(const ovTime& a, const ovTime& b) { return a.secs == b.secs && a.usecs == b.usecs; }

// Googletest prints the records of a failed comparison with this; without it they would appear as
// raw bytes.
static std::ostream& operator<<(std::ostream& out, const ovTime& t)
{
  return out << "{" << t.secs << ", " << t.usecs << "}";
}

namespace api_time_test {

using api_test::LogCapture;
using api_test::Str;

class ApiTime : public ::testing::Test
{
protected:
  void SetUp() override { api_test::initialise(); }
  LogCapture log;
};

TEST_F(ApiTime, RecordsAreNormalisedAndComputedAsTheirValue)
{
  // The records are passed by value, so a run can't change the table; results come back only
  // through out.
  struct Case {
    const char* name;
    ovReturnCode (*run)(ovTime a, ovTime b, ovTime* out);
    ovTime a, b, expected;
  };
  // Normalising works in place, so the input is first copied to the output. The two setters below
  // do the same and take just one part of b as the new value.
  const auto normalise = [](ovTime a, ovTime, ovTime* out) {
    *out = a;
    return ovTimeNormalize(out);
  };
  const auto diff = [](ovTime a, ovTime b, ovTime* out) { return ovTimeDiff(&a, &b, out); };
  const auto add = [](ovTime a, ovTime b, ovTime* out) { return ovTimeAdd(&a, &b, out); };
  const auto micros = [](ovTime a, ovTime b, ovTime* out) {
    *out = a;
    return ovTimeSetMicroSecondsPart(b.usecs, out);
  };
  const auto seconds = [](ovTime a, ovTime b, ovTime* out) {
    *out = a;
    return ovTimeSetSecondsPart(b.secs, out);
  };
  // The expected results are in normal form: the parts never have opposite signs and the
  // microseconds stay below one million in size. {-5, 300000} is -4.7 s and so becomes {-4,
  // -700000}. A difference is the second minus the first: 9.5 - 10 = -0.5. Setting the seconds of
  // {7, 250000} to -3 gives -3 + 0.25 = -2.75, hence {-2, -750000}.
  const Case cases[] = {
      {"normalise carries", normalise, {5, 1500000}, {}, {6, 500000}},
      {"normalise borrows below 0", normalise, {-5, 300000}, {}, {-4, -700000}},
      {"normalise borrows above 0", normalise, {2, -300000}, {}, {1, 700000}},
      {"normalise keeps a negative fraction", normalise, {0, -300000}, {}, {0, -300000}},
      {"normalise carries negative", normalise, {0, -2500000}, {}, {-2, -500000}},
      {"diff, second earlier", diff, {10, 0}, {9, 500000}, {0, -500000}},
      {"diff, second later", diff, {9, 500000}, {10, 0}, {0, 500000}},
      {"add carries", add, {1, 600000}, {1, 600000}, {3, 200000}},
      {"add crosses zero", add, {1, 0}, {-1, -1}, {0, -1}},
      {"microseconds carry", micros, {1, 0}, {0, 2500000}, {3, 500000}},
      {"microseconds borrow", micros, {5, 0}, {0, -1}, {4, 999999}},
      {"seconds flip the fraction", seconds, {7, 250000}, {-3, 0}, {-2, -750000}},
  };
  for (const Case& c : cases) {
    ovTime out{};
    EXPECT_EQ(c.run(c.a, c.b, &out), OV_API_RC_OK) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }

  // The output may be the same record as both inputs: 1.6 + 1.6 = 3.2. Writing one part before the
  // inputs are fully read would spoil the sum.
  ovTime same{1, 600000};
  EXPECT_EQ(ovTimeAdd(&same, &same, &same), OV_API_RC_OK);
  EXPECT_EQ(same, (ovTime{3, 200000}));
  ovTime first{10, 0}, second{9, 500000};
  EXPECT_EQ(ovTimeDiff(&first, &second, &second), OV_API_RC_OK);
  EXPECT_EQ(second, (ovTime{0, -500000}));
}

TEST_F(ApiTime, SecondsAsADoubleBothWays)
{
  // The record needs no normalising first: 1 - 0.25 = 0.75, a value that a double holds exactly,
  // so the plain comparison is sound.
  const ovTime unnormalised{1, -250000};
  double secs = 0;
  EXPECT_EQ(ovTimeGetSecs(&unnormalised, &secs), OV_API_RC_OK);
  EXPECT_EQ(secs, 0.75);

  struct Case {
    double secs;
    ovTime expected;
  };
  for (const Case& c : {Case{0.0, {0, 0}}, Case{-0.0, {0, 0}}, Case{2.25, {2, 250000}}, Case{-2.25, {-2, -250000}},
                        Case{-4.7, {-4, -700000}}}) {
    // Both parts start at a wrong value, so a part left unwritten shows up, also where the
    // expected part is 0.
    ovTime t{99, 99};
    EXPECT_EQ(ovTimeSetSecs(c.secs, &t), OV_API_RC_OK) << c.secs;
    EXPECT_EQ(t, c.expected) << c.secs;
  }
  // None of these can be expressed as whole seconds. The failure comes back as a return code with
  // a warning, and the record keeps its old value.
  for (double bad : {1e300, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    ovTime t{7, 7};
    log.clear();
    EXPECT_EQ(ovTimeSetSecs(bad, &t), OV_API_RC_STD_EXCEPTION) << bad;
    EXPECT_EQ(t, (ovTime{7, 7})) << bad;
    EXPECT_TRUE(log.has("WARNING: ")) << bad;
  }
}

TEST_F(ApiTime, TextHasHoursMinutesSecondsAndMicroseconds)
{
  struct Case {
    ovTime t;
    const char* text;
  };
  Str string;
  // Hours don't wrap into days: 90000 / 3600 = 25. A negative time gets one sign in front and its
  // parts without sign, so {0, -250000} still shows that it is negative although its seconds are
  // 0.
  for (const Case& c : {Case{{3661, 5}, "1:01:01:000005"}, Case{{90000, 0}, "25:00:00:000000"},
                        Case{{0, -250000}, "-0:00:00:250000"}, Case{{-4, -700000}, "-0:00:04:700000"},
                        Case{{0, 0}, "0:00:00:000000"}}) {
    EXPECT_EQ(ovTimeToString(&c.t, string.handle()), OV_API_RC_OK);
    EXPECT_EQ(string.text(), c.text);
  }
  const ovTime t{1, 0};
  ovStringHandle unknown = nullptr;
  EXPECT_EQ(ovTimeToString(&t, unknown), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovStringHandle."));
}

TEST_F(ApiTime, UtcIsTheSystemClock)
{
  ovTime now{};
  ASSERT_EQ(ovTimeSetFromUTC(&now), OV_API_RC_OK);
  // Read a moment after the library's clock, which is why the comparison allows a second of
  // difference.
  const double system =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double secs = 0;
  ASSERT_EQ(ovTimeGetSecs(&now, &secs), OV_API_RC_OK);
  EXPECT_NEAR(secs, system, 1.0);
}

TEST_F(ApiTime, NullPointersAreFoundInArgumentOrderAndNothingIsWritten)
{
  // The outputs start at values that no successful call here would leave, so that a write before
  // the null check would be noticed.
  ovTime a{1, 0}, b{2, 0}, result{5, 5};
  double secs = 3.5;
  EXPECT_EQ(ovTimeAdd(nullptr, &b, &result), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovTimeDiff(&a, nullptr, &result), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovTimeAdd(&a, &b, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovTimeGetSecs(nullptr, &secs), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovTimeGetSecs(&a, nullptr), OV_API_RC_INVALID_ARGUMENT);
  // The unary plus turns each lambda into a plain function pointer; the lambdas have different
  // types and couldn't otherwise share one list.
  for (auto call : {+[] { return ovTimeSetSecs(1.0, nullptr); }, +[] { return ovTimeNormalize(nullptr); },
                    +[] { return ovTimeSetFromUTC(nullptr); }, +[] { return ovTimeSetSecondsPart(1, nullptr); },
                    +[] { return ovTimeSetMicroSecondsPart(1, nullptr); }})
    EXPECT_EQ(call(), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(result, (ovTime{5, 5}));
  EXPECT_EQ(secs, 3.5);
  // Five calls above and five in the list, with one warning each.
  EXPECT_EQ(log.linesWith("WARNING: NULL pointer passed.").size(), 10u);
}

void timeBeforeInit()
{
  std::string failures;
  ovTime t{1, 0}, r{};
  double secs = 0;
  const std::string errors = api_test::stderrOf([&] {
    // The elements of a braced list are evaluated in order. The last call also passes a null
    // string handle, yet must answer like the others, so the initialisation check comes before the
    // argument checks.
    const ovReturnCode codes[] = {ovTimeAdd(&t, &t, &r),
                                  ovTimeDiff(&t, &t, &r),
                                  ovTimeGetSecs(&t, &secs),
                                  ovTimeSetSecs(1.0, &t),
                                  ovTimeSetMicroSecondsPart(1, &t),
                                  ovTimeSetSecondsPart(1, &t),
                                  ovTimeNormalize(&t),
                                  ovTimeSetFromUTC(&t),
                                  ovTimeToString(&t, nullptr)};
    for (ovReturnCode rc : codes)
      if (rc != OV_API_RC_NOT_INITIALIZED)
        failures += "code " + std::to_string(rc) + "; ";
  });
  std::size_t lines = 0;
  // Counts the messages, one for each of the nine calls.
  for (std::size_t at = errors.find("WARNING - API is not initialized."); at != std::string::npos;
       at = errors.find("WARNING - API is not initialized.", at + 1))
    ++lines;
  if (lines != 9)
    failures += "standard error: " + errors;
  // The record was also the output of the setters, so its old value shows that they stopped before
  // writing.
  if (!(t.secs == 1 && t.usecs == 0))
    failures += "record written; ";
  std::fprintf(stderr, "%s\n", failures.c_str());
  std::exit(failures.empty() ? 0 : 1);
}

TEST(ApiTimeDeathTest, BeforeInitialisationEveryFunctionAnswersNotInitialised)
{
  // Runs in a child process because the function ends with std::exit; its exit code is the
  // verdict.
  EXPECT_EXIT(timeBeforeInit(), ::testing::ExitedWithCode(0), "");
}

} // namespace api_time_test
