/*
 * Builds pipe configurations from a data maker, processors and an end point, and checks the chain
 * of threads that results. Thread ids decide the layout: they must rise from the maker to the end
 * point, and equal ids put both in one thread. The order is checked after a change, so a
 * configuration that failed this check is not used again and the test goes on with fresh parts.
 * The last test runs real threads and lets one processor fail.
 */
#include "posekit/videopipe/VideoPipeConfiguration.h"

#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThread.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/PipeThreadTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <memory>

namespace video_pipe_configuration_test {

using namespace VideoPipePack::Private;
using testing_support::CountingProcessor;
using testing_support::expectFatal;

// Holds what a configuration is given from outside. It is declared before the configuration in
// each test, so it is destroyed after it.
struct Parts
{
  Parts() : cameras(testing_support::scriptedCameras(1)), pipe(testing_support::cameraList(cameras)), maker(pipe), endPoint(pipe) {}

  testing_support::Cameras cameras;
  testing_support::FakeVideoPipe pipe;
  VideoDataMaker maker;
  VideoPipeEndPoint endPoint;
};

// Lists the thread names in pipe order, from the data maker to the end point.
std::vector<std::string> names(const VideoPipeConfiguration& configuration)
{
  std::vector<std::string> result;
  for (const VideoPipeThreadInterface* thread : configuration.threads())
    result.push_back(thread->name());
  return result;
}

// Only for threads that have an input buffer. The cast to a reference throws std::bad_cast for any
// other.
int capacity(VideoPipeThreadInterface* thread)
{
  return int(dynamic_cast<BufferSourcePolicy&>(*thread).fifo().capacity());
}

TEST(VideoPipeConfigurationTest, TheEnginesLayout)
{
  Parts parts;
  // The maker gets id 0 and the end point id 3, which leaves 1 and 2 for the processors between
  // them.
  VideoPipeConfiguration configuration(parts.maker, 0, parts.endPoint, 3, 2);
  CountingProcessor one(parts.pipe, "One"), two(parts.pipe, "Two");
  configuration.addProcessor(&one, 1);
  configuration.addProcessor(&two, 2);
  EXPECT_EQ(names(configuration), (std::vector<std::string>{"VPDM", "VPP1", "VPP2", "VPEP"}));
  const auto threads = configuration.threads();
  EXPECT_EQ(capacity(threads[1]), 2);
  EXPECT_EQ(capacity(threads[2]), 2);
  // The end point's buffer is larger than the 2 places each processor thread has.
  EXPECT_EQ(capacity(threads[3]), 8);
  for (std::size_t i = 0; i + 1 < threads.size(); ++i)
    EXPECT_EQ(threads[i]->next(), threads[i + 1]);
  EXPECT_EQ(configuration.dataMakerThread(), threads[0]);
  EXPECT_EQ(configuration.endPointThread(), threads[3]);
  EXPECT_TRUE(configuration.isInPipe(&two));
  EXPECT_TRUE(configuration.classInvariant());
}

TEST(VideoPipeConfigurationTest, ProcessorsGoInThreadOrderAndOnlyOnce)
{
  Parts parts;
  VideoPipeConfiguration configuration(parts.maker, 0, parts.endPoint, 3, 2);
  CountingProcessor one(parts.pipe, "One"), two(parts.pipe, "Two");
  // With thread 2 already in place, a processor for thread 1 would come after it and break the
  // rising order.
  configuration.addProcessor(&two, 2);
  expectFatal([&] { configuration.addProcessor(&two, 2); }, "Precondition failure: !isInPipe(processor)");
  expectFatal([&] { configuration.addProcessor(&one, 1); }, "Postcondition failure: classInvariant()");

  Parts other;
  // The maker's id 3 is above the end point's id 0, so the constructor already fails its own
  // check.
  expectFatal([&] { VideoPipeConfiguration backwards(other.maker, 3, other.endPoint, 0, 2); },
              "Postcondition failure: classInvariant()");
}

TEST(VideoPipeConfigurationTest, EqualIdsMakeOneThreadIntoTheEndPoint)
{
  Parts parts;
  VideoPipeConfiguration configuration(parts.maker, 1, parts.endPoint, 1, 2);
  EXPECT_EQ(names(configuration), (std::vector<std::string>{"VPDM"}));
  EXPECT_EQ(configuration.dataMakerThread(), configuration.endPointThread());
  // The one thread is both first and last, so it has nothing to pass items on to.
  EXPECT_EQ(configuration.endPointThread()->next(), nullptr);
  CountingProcessor here(parts.pipe, "Here"), higher(parts.pipe, "Higher"), lower(parts.pipe, "Lower");
  configuration.addProcessor(&here, 1);
  // An id above the shared thread is refused with a message of its own, while an id below it fails
  // the order check.
  expectFatal([&] { configuration.addProcessor(&higher, 2); }, "Not implemented");

  Parts other;
  VideoPipeConfiguration second(other.maker, 1, other.endPoint, 1, 2);
  CountingProcessor below(other.pipe, "Below");
  expectFatal([&] { second.addProcessor(&below, 0); }, "Postcondition failure: classInvariant()");
}

TEST(VideoPipeConfigurationTest, WaitsAndBufferPolicy)
{
  Parts parts;
  VideoPipeConfiguration configuration(parts.maker, 0, parts.endPoint, 3, 2);
  CountingProcessor one(parts.pipe, "One");
  configuration.addProcessor(&one, 1);
  EXPECT_FALSE(configuration.waitTillAllThreadsStarted(10, 0));
  // An empty pipe counts as empty even though its threads have not been started.
  EXPECT_TRUE(configuration.waitTillPipeEmpty(10, 1));

  configuration.setBufferPolicy(2);
  // The pointer cast gives null for a thread without a buffer, which is then skipped.
  for (VideoPipeThreadInterface* thread : configuration.threads())
    if (auto* buffered = dynamic_cast<BufferSourcePolicy*>(thread)) {
      // The policy has to reach both the stored default and the buffer in use.
      EXPECT_EQ(buffered->defaultFullPolicy(), 2) << thread->name();
      EXPECT_EQ(buffered->fifo().fullPolicy(), 2) << thread->name();
    }
}

TEST(VideoPipeConfigurationTest, StartAndStopEveryThread)
{
  Parts parts;
  // Without frames the threads run but get no items, so the start can be checked before anything
  // fails.
  parts.cameras[0]->setMode(testing_support::ScriptedCamera::Mode::NoFrame);
  parts.endPoint.setState(VideoPipeEndPoint::RUNNING);
  VideoPipeConfiguration configuration(parts.maker, 0, parts.endPoint, 3, 2);
  CountingProcessor one(parts.pipe, "One"), failing(parts.pipe, "Failing");
  configuration.addProcessor(&one, 1);
  configuration.addProcessor(&failing, 2);
  parts.pipe.cameraSet().start();
  configuration.startAllThreads();
  EXPECT_TRUE(configuration.waitTillAllThreadsStarted(10, 100));
  EXPECT_TRUE(one.active().value());

  // A processor failure on VPP2 makes its stop fail; the other threads still stop.
  failing.raises = true;
  parts.cameras[0]->setMode(testing_support::ScriptedCamera::Mode::Deliver);
  // Index 2 is VPP2. Its thread ends by itself after the failure, and the test waits for that
  // before it stops the rest.
  ASSERT_TRUE(testing_support::eventually([&] { return !configuration.threads()[2]->isRunning(); }));
  parts.pipe.cameraSet().stop();
  // Created after the thread has ended, so the message found must come from stopAllThreads(),
  // which reports the processor's error.
  testing_support::LogCapture log;
  EXPECT_FALSE(configuration.stopAllThreads());
  EXPECT_TRUE(log.contains("Failed to stop thread: VPP2. Error: Processor failed: processor failure in Failing"));
  for (VideoPipeThreadInterface* thread : configuration.threads())
    EXPECT_FALSE(thread->isRunning()) << thread->name();
  EXPECT_FALSE(one.active().value());
}

} // namespace video_pipe_configuration_test
