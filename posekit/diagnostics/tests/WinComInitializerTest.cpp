/*
 * Checks what a COM initializer reports on a thread and which apartment the thread is in
 * afterwards. An apartment belongs to a thread, so both tests start a fresh std::thread and join
 * it before reading the captured locals, which therefore need no lock.
 */
#include "posekit/diagnostics/WinComInitializer.h"

#include "platform/apartment/Apartment.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace win_com_initializer_test {

using Platform::Private::WinComInitializer;
namespace apartment = platform::apartment;

TEST(WinComInitializer, MainThreadIsSingleThreadedAndWorkersMultiThreaded)
{
  // The main thread's apartment was entered when it registered.
  EXPECT_TRUE(Platform::Private::WinComInitializerHolder::instance().isInitialized());
  EXPECT_EQ(apartment::currentMode(), apartment::Mode::SingleThreaded);

  bool initialized = false, again = false;
  apartment::Mode mode = apartment::Mode::None;
  std::thread([&] {
    initialized = WinComInitializer().isInitialized();
    // The first temporary is already destroyed here. A second one must succeed too, and the mode
    // read next must still be multi-threaded once both are gone.
    again = WinComInitializer().isInitialized();
    mode = apartment::currentMode();
  }).join();
  EXPECT_TRUE(initialized);
  EXPECT_TRUE(again);
  EXPECT_EQ(mode, apartment::Mode::MultiThreaded);
}

TEST(WinComInitializer, ThreadInTheOtherApartmentKeepsItWithAWarning)
{
  testing_support::LogCapture capture;
  // Starts at the value the test rejects, so a thread that never assigns it fails the check.
  bool initialized = true;
  apartment::Mode mode = apartment::Mode::None;
  std::thread([&] {
    apartment::enter(apartment::Mode::SingleThreaded);
    initialized = WinComInitializer().isInitialized();
    mode = apartment::currentMode();
  }).join();
  EXPECT_FALSE(initialized);
  EXPECT_EQ(mode, apartment::Mode::SingleThreaded);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{
                "WARNING: Cannot change the COM thread mode after it is set. Tried to intialize it to MTA"});
}

} // namespace win_com_initializer_test
