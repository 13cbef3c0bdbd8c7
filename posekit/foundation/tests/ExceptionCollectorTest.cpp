/*
 * Stores exceptions in an ExceptionCollector, mostly from inside OpenMP threads, and rethrows on
 * the starting thread after the region, since an exception must not leave a parallel region. The
 * first stored exception is kept and later ones are dropped. The code, 1000 plus the thread
 * number, tells whose exception survived. rethrow empties the collector, so a second call returns
 * normally.
 */
#include "posekit/foundation/ExceptionCollector.h"

#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

namespace exception_collector_test {

using ov::exception::InternalException;
using ov::thread::openmp::ExceptionCollector;
using ov::string::String;

InternalException numbered(int thread)
{
  return InternalException(String("thread ") + String::number(thread), OV_SOURCE_LOCATION(),
                           1000 + thread, String("Collected"));
}

// Runs a parallel loop over a team of `threads` in which the threads listed in
// `throwers` throw one after the other (a barrier between them), and returns
// the code of what the collector hands back to the starting thread.
std::string collectFrom(int threads, std::vector<int> throwers)
{
  ExceptionCollector collector;
  int teamSize = 0;
#pragma omp parallel num_threads(threads)
  {
    const int me = omp_get_thread_num();
#pragma omp single
    // The single construct ends with a barrier. Each thread then runs the whole loop below,
    // because a barrier needs the entire team to arrive.
    teamSize = omp_get_num_threads();
    for (int thrower : throwers) {
      if (thrower == me) {
        try {
          throw numbered(me);
        } catch (const InternalException& e) {
          collector.store(e);
        }
      }
#pragma omp barrier
    }
  }
  EXPECT_EQ(teamSize, threads);
  EXPECT_EQ(collector.hasException(), !throwers.empty());
  try {
    collector.rethrow();
  } catch (const InternalException& e) {
    EXPECT_FALSE(collector.hasException());
    return std::to_string(e.code());
  }
  return "none";
}

TEST(ExceptionCollector, FirstStoredExceptionReachesTheStartingThread)
{
  // Turning dynamic adjustment off keeps the runtime from shrinking the team below the requested
  // size, which collectFrom checks.
  omp_set_dynamic(0);
  omp_set_num_threads(4);
  // Thread 3 goes first, so 1003 is kept although thread 1 has the lower number.
  EXPECT_EQ(collectFrom(4, {3, 1}), "1003");
  EXPECT_EQ(collectFrom(4, {2}), "1002");
  EXPECT_EQ(collectFrom(4, {0, 2, 3}), "1000");
  EXPECT_EQ(collectFrom(4, {}), "none");
}

TEST(ExceptionCollector, ThreadsBeyondTheSlotsAreKeptInBounds)
{
  omp_set_dynamic(0);
  omp_set_num_threads(2); // the collector sizes itself for two threads
  // The num_threads clause overrides the setting of 2, so threads 2 to 5 have numbers beyond what
  // the collector was sized for.
  EXPECT_EQ(collectFrom(6, {5}), "1005");
  EXPECT_EQ(collectFrom(6, {4, 1}), "1004");
}

TEST(ExceptionCollector, ConcurrentStoresKeepOneOfThem)
{
  omp_set_dynamic(0);
  for (int round = 0; round < 50; ++round) {
    ExceptionCollector collector;
#pragma omp parallel num_threads(4)
    {
      try {
        throw numbered(omp_get_thread_num());
      } catch (const InternalException& e) {
        collector.store(e);
      }
    }
    try {
      collector.rethrow();
      FAIL() << "nothing thrown";
    } catch (const InternalException& e) {
      // Which of the four threads stores first is open, so each code from 1000 to 1003 is
      // accepted.
      EXPECT_GE(e.code(), 1000);
      EXPECT_LT(e.code(), 1004);
    }
  }
}

TEST(ExceptionCollector, SecondRethrowDoesNothingAndLaterStoresAreIgnored)
{
  ExceptionCollector collector;
  EXPECT_FALSE(collector.hasException());
  collector.rethrow(); // nothing kept: returns
  collector.store(numbered(0));
  collector.store(numbered(7)); // on the same thread, after the first
  EXPECT_TRUE(collector.hasException());
  try {
    collector.rethrow();
    FAIL() << "nothing thrown";
  } catch (const InternalException& e) {
    EXPECT_EQ(e.code(), 1000);
  }
  EXPECT_NO_THROW(collector.rethrow());
}

TEST(ExceptionCollector, NamedClassComesBackAsItsCloneWithCodeAndText)
{
  ExceptionCollector collector;
  collector.store(ov::exception::LoadException(String("model.bin"), OV_SOURCE_LOCATION()));
  try {
    collector.rethrow();
    FAIL() << "nothing thrown";
  } catch (const ov::exception::LoadException&) {
    // This handler stands first because the base class handler would also catch a LoadException.
    FAIL() << "the clone of a named class is the base class";
  } catch (const InternalException& e) {
    EXPECT_EQ(e.code(), 1102);
    EXPECT_NE(std::string(e.what()).find("File load failed: model.bin"), std::string::npos);
  }
}

} // namespace exception_collector_test
