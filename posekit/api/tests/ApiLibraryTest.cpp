// The ovAPI functions: version, initialisation and shut-down, the Qt GUI switch
// and application, the main thread, the icon, the modal-loop count and events.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/tests/ChildCheck.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/String.h"
#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace api_library_test {

using namespace ov::miravue;
using testing_support::LogCapture;

// Counts lines, not occurrences: the comparison with npos gives 0 or 1, so a line that holds the
// text twice still adds one. That lets a case check that something was logged exactly once, which
// contains() cannot show.
int count(const LogCapture& log, const std::string& text)
{
  int n = 0;
  for (const std::string& line : log.lines())
    n += line.find(text) != std::string::npos;
  return n;
}

/// Initialised for the case, shut down after it.
class Initialised : public ::testing::Test
{
protected:
  // A fatal failure here makes googletest skip the test body but still run TearDown. ovAPIQuit
  // answers OK without an initialisation too, so a failed set-up is not reported a second time
  // from there.
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override { EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK); }
};

// Goes straight to the registry, so the caller holds no String of its own. The cases never remove
// these handles; the shut-down in TearDown empties the string registry.
ovStringHandle registerString(const QString& text)
{
  return stringRegistry().add(std::make_shared<ov::string::String>(text));
}

// ---- Version ----

TEST(ApiVersion, AnswersBeforeInitialisationAndWritesNothingWithANullPointer)
{
  // The version must be readable before ovAPIInit, so the case is only meaningful while nothing is
  // initialised. A case run earlier in the same process therefore has to end with ovAPIQuit.
  ASSERT_FALSE(apiInitialized());
  // -1 differs from the expected parts 4, 0 and 0, so a part that was not written cannot pass for
  // a zero.
  int major = -1, minor = -1, maintenance = -1;
  EXPECT_EQ(ovAPIVersion(&major, &minor, &maintenance), OV_API_RC_OK);
  EXPECT_EQ(std::vector<int>({major, minor, maintenance}), std::vector<int>({4, 0, 0}));

  major = minor = maintenance = -1;
  // One null pointer refuses the whole call. The pointers are checked before anything is written:
  // major comes first and is valid, yet keeps its -1.
  EXPECT_EQ(ovAPIVersion(&major, nullptr, &maintenance), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(major, -1);
  EXPECT_EQ(maintenance, -1);
}

// ---- Initialisation ----

TEST(ApiInit, RunsOnceAndRefusesTheQtGuiSwitchAfterwards)
{
  // The capture starts before the first ovAPIInit, because the directory lines come from that
  // call.
  LogCapture log;
  EXPECT_EQ(ovAPIInit(), OV_API_RC_OK);
  EXPECT_EQ(ovAPIInit(), OV_API_RC_OK);
  // Two calls answered OK above, but each directory line appears once, so the second call did not
  // repeat the work.
  for (const char* line : {"apiInit : Application directory: ", "apiInit : DLL directory: ",
                           "apiInit : Resource directory: "})
    EXPECT_EQ(count(log, line), 1) << line;

  // The switch decides whether ovAPIInit makes an application, so it is refused once that has
  // happened, and the GUI stays reported as enabled.
  EXPECT_EQ(ovAPIInternalQtGuiDisable(), OV_API_RC_NOT_POSSIBLE);
  EXPECT_TRUE(log.contains("ovAPIInternalQtGuiDisable : WARNING: ovAPIInit() has already been called.\n"));
  EXPECT_EQ(ovAPIInternalQtGuiIsDisabled(), 0);

  // The Qt GUI is allowed, so the interface made its application, on this thread.
  EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  // The thread of the first initialisation is the main thread.
  const ApiSite site(1, "ApiLibraryTest.cpp", "ovVideoDisplayCreate");
  EXPECT_EQ(checkMainThread(site), OV_API_RC_OK);
  // launch::async forces a new thread; a deferred call would run inside get() on this one and pass
  // the check. get() also waits for the lambda, which uses site by reference.
  EXPECT_EQ(std::async(std::launch::async, [&] { return checkMainThread(site); }).get(),
            OV_API_RC_NOT_POSSIBLE);
  // One quit for two inits. Later cases that assert apiInitialized() to be false rely on this when
  // they share the process.
  EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
}

// Runs in the child process that EXPECT_EXIT starts, since the switch and Qt's application
// instance belong to a whole process. The switch has to come before ovAPIInit, which makes it fail
// afterwards.
void withTheQtGuiDisabledMakesNoApplicationChild()
{
  CHILD_CHECK(ovAPIInternalQtGuiDisable() == OV_API_RC_OK);
  CHILD_CHECK(ovAPIInternalQtGuiIsDisabled() == 1);
  CHILD_CHECK(ovAPIInit() == OV_API_RC_OK);
  CHILD_CHECK(!QCoreApplication::instance());
  // Without an application there are no events to process, and the call still answers OK instead
  // of refusing.
  CHILD_CHECK(ovAPIProcessEvents() == OV_API_RC_OK);
  CHILD_CHECK(ovAPIQuit() == OV_API_RC_OK);
  // The exit code is what the parent checks. Returning from the function instead would count as a
  // death test that did not die.
  std::exit(0);
}

// googletest runs suites whose names end in DeathTest before the others. The children then start
// from a process in which the ordinary cases have not yet initialised the interface or made an
// application.
TEST(ApiInitDeathTest, WithTheQtGuiDisabledMakesNoApplication)
{
  EXPECT_EXIT(withTheQtGuiDisabledMakesNoApplicationChild(), ::testing::ExitedWithCode(0), "");
}

void leavesAClientsOwnApplicationAloneChild()
{
  // QCoreApplication keeps a reference to argc and the argv pointer, so they are declared before
  // client and live as long as it does.
  int argc = 1;
  char name[] = "client";
  char* argv[] = {name, nullptr};
  QCoreApplication client(argc, argv);
  CHILD_CHECK(ovAPIInit() == OV_API_RC_OK);
  // The same address shows that the client's object was kept; the next check shows that it is
  // still a plain QCoreApplication and was not exchanged for a GUI one.
  CHILD_CHECK(QCoreApplication::instance() == &client);
  CHILD_CHECK(!qobject_cast<QApplication*>(QCoreApplication::instance()));
  CHILD_CHECK(ovAPIQuit() == OV_API_RC_OK);
  std::exit(0);
}

TEST(ApiInitDeathTest, LeavesAClientsOwnApplicationAlone)
{
  EXPECT_EXIT(leavesAClientsOwnApplicationAloneChild(), ::testing::ExitedWithCode(0), "");
}

void withoutADisplayUsesTheOffscreenPlatformChild()
{
  // The variables go before ovAPIInit, which makes the application and with it settles the
  // platform. QT_QPA_PLATFORM has to go too, as it would choose a platform by itself and hide the
  // fallback.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    ::unsetenv(name);
  LogCapture log;
  CHILD_CHECK(ovAPIInit() == OV_API_RC_OK);
  CHILD_CHECK(qobject_cast<QApplication*>(QCoreApplication::instance()));
  CHILD_CHECK(QGuiApplication::platformName() == QStringLiteral("offscreen"));
  CHILD_CHECK(log.contains("No display found: the library's Qt GUI uses the offscreen platform"));
  CHILD_CHECK(ovAPIProcessEvents() == OV_API_RC_OK);
  CHILD_CHECK(ovAPIQuit() == OV_API_RC_OK);
  std::exit(0);
}

TEST(ApiInitDeathTest, WithoutADisplayUsesTheOffscreenPlatform)
{
  EXPECT_EXIT(withoutADisplayUsesTheOffscreenPlatformChild(), ::testing::ExitedWithCode(0), "");
}

void firstInitialisationOnAnotherThreadMakesThatTheMainThreadChild()
{
  const ApiSite site(1, "ApiLibraryTest.cpp", "ovVideoDisplayCreate");
  // get() waits until the other thread has initialised the interface, so the check after it runs
  // against a settled main thread. From then on the process's own first thread is the one refused.
  std::async(std::launch::async, [&] {
    CHILD_CHECK(ovAPIInternalQtGuiDisable() == OV_API_RC_OK); // Qt's application belongs to its thread
    CHILD_CHECK(ovAPIInit() == OV_API_RC_OK);
    CHILD_CHECK(checkMainThread(site) == OV_API_RC_OK);
  }).get();
  CHILD_CHECK(checkMainThread(site) == OV_API_RC_NOT_POSSIBLE);
  // Quitting works from a thread that is not the interface's main thread, unlike calls guarded by
  // checkMainThread.
  CHILD_CHECK(ovAPIQuit() == OV_API_RC_OK);
  std::exit(0);
}

TEST(ApiInitDeathTest, FirstInitialisationOnAnotherThreadMakesThatTheMainThread)
{
  EXPECT_EXIT(firstInitialisationOnAnotherThreadMakesThatTheMainThreadChild(), ::testing::ExitedWithCode(0), "");
}

// ---- Shut-down ----

TEST(ApiQuit, BeforeInitialisationDoesNothing)
{
  ASSERT_FALSE(apiInitialized());
  LogCapture log;
  // Standard error is captured beside the log, so output that goes around the log is noticed as
  // well.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(log.contains("Cleaning up"));
}

/// Replaces the replaceable steps for its lifetime with ones that record their order.
class RecordedSteps
{
public:
  // setQuitAction hands back the action it replaces, kept here in step order for the destructor.
  // The new actions capture this, so the object must stay in place until they are taken out again.
  RecordedSteps()
  {
    for (int step = firstStep; step <= lastStep; ++step)
      _saved.push_back(setQuitAction(static_cast<QuitStep>(step), [this, step] {
        // Recorded before the throw, so a failing step is the last entry in ran.
        ran.push_back(step);
        if (step == failingStep)
          throw std::runtime_error("step failed");
      }));
  }
  ~RecordedSteps()
  {
    // Puts the saved actions back by position: step 7 is found at index 7 - 2 = 5. Without this, a
    // later ovAPIQuit would call lambdas whose object is gone.
    for (int step = firstStep; step <= lastStep; ++step)
      setQuitAction(static_cast<QuitStep>(step), std::move(_saved[static_cast<std::size_t>(step - firstStep)]));
  }

  // The steps from 2 to 13. ClearInitialised lies outside them, as setQuitAction throws for it and
  // would do so in the constructor's loop.
  static constexpr int firstStep = static_cast<int>(QuitStep::LogCleaningUp);
  static constexpr int lastStep = static_cast<int>(QuitStep::ForgetCameraTypes);
  std::vector<int> ran;
  // 0 lies below firstStep, so with it no step fails.
  int failingStep = 0;

private:
  std::vector<QuitAction> _saved;
};

TEST(ApiQuit, RunsItsStepsInOrderAndStopsAtAFailingOneStillInitialised)
{
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  {
    // The scope ends before the last check, so the real actions are back by then. Within it both
    // quits run only the recorded steps, not the real clean-up actions.
    RecordedSteps steps;
    steps.failingStep = static_cast<int>(QuitStep::ClearImages);
    LogCapture log;
    EXPECT_EQ(ovAPIQuit(), OV_API_RC_STD_EXCEPTION);
    // ClearImages is step 7: it ran and threw, and steps 8 to 13 were never reached. The interface
    // stays initialised, so the quit can be tried again.
    EXPECT_EQ(steps.ran, std::vector<int>({2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(apiInitialized());
    EXPECT_TRUE(log.contains("ovAPIQuit : WARNING: step failed\n"));

    steps.ran.clear();
    steps.failingStep = 0;
    EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
    // The second quit begins at step 2 again and does not resume after the one that failed.
    EXPECT_EQ(steps.ran, std::vector<int>({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_FALSE(apiInitialized());
  }
  // This step clears the initialised state itself, so it cannot be exchanged for another action.
  EXPECT_THROW(setQuitAction(QuitStep::ClearInitialised, [] {}), std::invalid_argument);
}

TEST(ApiQuit, EmptiesEveryRegistrySoThatOldHandlesAreUnknownAfterANewInit)
{
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  // Only its address is used. The aliasing shared_ptrs below own a separate int while pointing
  // here, so releasing them frees that int and runs no image or camera destructor. The camera uses
  // &pixels + 1 to have an address of its own.
  static int pixels = 0;
  auto held = std::make_shared<ov::string::String>("kept by the registry");
  // held is moved into the registry on the next line, which leaves the registry as the owner. The
  // weak pointer therefore expires exactly when the registry lets go.
  const std::weak_ptr<ov::string::String> text = held;
  const ovStringHandle string = stringRegistry().add(std::move(held));
  const ovImageHandle image = registerFrameImage(std::shared_ptr<const ov::image::ImageBase>(
      std::make_shared<int>(0), reinterpret_cast<const ov::image::ImageBase*>(&pixels)));
  const ovCameraHandle camera = cameraRegistry().add(std::shared_ptr<CameraPack::Camera>(
      std::make_shared<int>(0), reinterpret_cast<CameraPack::Camera*>(&pixels + 1)));
  LogCapture log;
  EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_TRUE(log.contains("ovAPIQuit : Cleaning up\n"));
  EXPECT_TRUE(text.expired());

  // Initialised again so that the old handles are looked up in working, empty registries and not
  // refused merely because the interface is down.
  EXPECT_EQ(ovAPIInit(), OV_API_RC_OK);
  EXPECT_FALSE(isValidStringHandle(string));
  EXPECT_FALSE(imageExists(image));
  EXPECT_FALSE(cameraRegistry().exists(camera));
  EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
}

// ---- The icon ----

class ApiIcon : public Initialised
{
protected:
  QString file(const char* name) const { return QStringLiteral(PK_TEST_BINARY_DIR "/") + QLatin1String(name); }
};

TEST_F(ApiIcon, SetsTheApplicationIconFromAPngOrAnEmptyOneFromAnotherFile)
{
  LogCapture log;
  // The address of log was never registered as a string, so it serves as an unknown handle.
  EXPECT_EQ(ovAPISetIconFromPNG(reinterpret_cast<ovStringHandle>(&log)), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("ovAPISetIconFromPNG : WARNING: Invalid ovStringHandle.\n"));

  // Taken after the warning above, so only lines added by the missing file would change the size.
  const std::size_t before = log.lines().size();
  EXPECT_EQ(ovAPISetIconFromPNG(registerString(file("no such icon.png"))), OV_API_RC_FILE_NOT_READABLE);
  EXPECT_EQ(log.lines().size(), before) << "a missing file is no warning";

  // Width and height differ, so an icon with the two swapped would fail the size check.
  QImage picture(16, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(file("icon.png"), "PNG"));
  EXPECT_EQ(ovAPISetIconFromPNG(registerString(file("icon.png"))), OV_API_RC_OK);
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 8));
  EXPECT_EQ(icon.pixmap(QSize(16, 8)).toImage().pixelColor(3, 3), QColor(Qt::red));

  // The file can be read but is no picture: the call answers OK and replaces the red icon with an
  // empty one. The order matters, as a null icon proves nothing unless one was set before.
  QFile text(file("icon.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();
  EXPECT_EQ(ovAPISetIconFromPNG(registerString(file("icon.txt"))), OV_API_RC_OK);
  EXPECT_TRUE(QApplication::windowIcon().isNull());
}

// ---- Modal loop and events ----

TEST_F(Initialised, ModalLoopCountNeverGoesBelowZero)
{
  // An exit without an enter is accepted and leaves the count at 0, not -1.
  EXPECT_EQ(ovAPIExitModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(modalLoopCount(), 0);
  EXPECT_EQ(ovAPIEnterModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(ovAPIEnterModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(modalLoopCount(), 2);
  // One exit more than enters: the count goes 2, 1, 0 and stays at 0.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ovAPIExitModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(modalLoopCount(), 0);
}

TEST_F(Initialised, ProcessEventsRunsPostedEventsAndDeferredDeletionsOutsideModalLoops)
{
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  bool ran = false;
  // A queued call is posted even to an object on the same thread, so ran stays false until events
  // are processed.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
  EXPECT_EQ(ovAPIProcessEvents(), OV_API_RC_OK);
  EXPECT_TRUE(ran);

  // QPointer turns null when its object is deleted, so it can be asked afterwards where a plain
  // pointer would dangle.
  QPointer<QObject> doomed = new QObject;
  doomed->deleteLater();
  // With the count at 1 the deletion is held back but not lost: the first ovAPIProcessEvents after
  // the exit carries it out.
  ASSERT_EQ(ovAPIEnterModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(ovAPIProcessEvents(), OV_API_RC_OK);
  EXPECT_FALSE(doomed.isNull()) << "deleted inside a modal loop";
  ASSERT_EQ(ovAPIExitModalLoop(), OV_API_RC_OK);
  EXPECT_EQ(ovAPIProcessEvents(), OV_API_RC_OK);
  EXPECT_TRUE(doomed.isNull());
}

} // namespace api_library_test
