// Video display windows as a client uses them, off screen: what they show for the flags,
// the tracking server's sequence, showing and hiding, the back end, the refusals, the
// recordings, a window that outlives its engine, and shut-down.

#include "ClientMovies.h"
#include "DisplayTesting.h"

#include <QPointer>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace video_display_test {

using namespace display_test;
namespace fs = std::filesystem;

// Each flag change is checked twice: by reading the flags back, and by pushing frames until the
// middle pixel of the window has the expected look or 30 s have passed.
TEST_F(DisplayTest, TheFlagsReadBackAsSetAndChooseGreyOrColour)
{
  const ovVideoDisplayHandle display = createDisplay();
  ovVideoDisplayFlags flags = 0;
  ASSERT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_OK);
  // 0x1E is 0x02 + 0x04 + 0x08 + 0x10: the four bits above bit 0 are set and bit 0 is clear.
  EXPECT_EQ(flags, 0x1E) << "face mask, performance, landmarks, in colour";
  EXPECT_TRUE(isFrameColour(middleOnceItShows(display, isFrameColour, ".new")));

  ASSERT_EQ(ovVideoDisplaySetFlags(display, OV_API_VIDEO_DISPLAY_FACE_MASK), OV_API_RC_OK);
  ASSERT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_OK);
  EXPECT_EQ(flags, 0x02);
  const QColor grey = middleOnceItShows(display, isGrey, ".grey");
  EXPECT_TRUE(isGrey(grey)) << grey.red() << " " << grey.green() << " " << grey.blue();
  // Black has equal channels too and so passes isGrey. The usual luma weights turn the pushed
  // colour (220, 80, 40) into a grey near 117, well above this limit.
  EXPECT_GT(grey.red(), 40) << "the frame, not the black of an empty window";

  ASSERT_EQ(ovVideoDisplaySetFlags(display, OV_API_VIDEO_DISPLAY_FACE_MASK | OV_API_VIDEO_DISPLAY_COLOR), OV_API_RC_OK);
  const QColor colour = middleOnceItShows(display, isFrameColour, ".colour");
  EXPECT_TRUE(isFrameColour(colour)) << colour.red() << " " << colour.green() << " " << colour.blue();

  ASSERT_EQ(ovVideoDisplaySetFlags(display, 0xFFFF), OV_API_RC_OK);
  ASSERT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_OK);
  EXPECT_EQ(flags, 0x1F) << "bits 5 to 15 are ignored";
}

TEST_F(DisplayTest, TheTrackingServersSequenceGivesATopLevelWindowItCanShowAndHide)
{
  // The server's calls, in its order.
  ASSERT_EQ(ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER), OV_API_RC_OK);
  // Created hidden, so that the checks below can tell that setting the flags does not show the
  // window and that only the show call does.
  const ovVideoDisplayHandle display = createDisplay(0);
  ovNativeWindow window = 0;
  ASSERT_EQ(ovVideoDisplayGetWindowHandle(display, &window), OV_API_RC_OK);
  EXPECT_NE(window, 0u);
  QWidget* adapter = QWidget::find(static_cast<WId>(window));
  ASSERT_NE(adapter, nullptr);
  // The name comes from Qt's meta object, namespace included, so renaming or moving the class in
  // the library fails here.
  EXPECT_STREQ(adapter->metaObject()->className(), "ov::miravue::VideoDisplayOSAdapter");
  EXPECT_TRUE(adapter->isWindow()) << "the server titles and moves it";
  EXPECT_EQ(adapter->size(), QSize(kWidth, kHeight));
  auto* layout = qobject_cast<QVBoxLayout*>(adapter->layout());
  ASSERT_NE(layout, nullptr);
  // Without spacing or margins the picture can fill the window, which is what lets the tests take
  // the window's middle pixel for the middle of the frame.
  EXPECT_EQ(layout->spacing(), 0);
  EXPECT_EQ(layout->contentsMargins(), QMargins());
  ASSERT_EQ(ovVideoDisplaySetFlags(display, OV_API_VIDEO_DISPLAY_FACE_MASK), OV_API_RC_OK);
  EXPECT_FALSE(adapter->isVisible());
  EXPECT_EQ(ovVideoDisplayShow(display, 1), OV_API_RC_OK);
  EXPECT_TRUE(adapter->isVisible());
  EXPECT_EQ(ovVideoDisplayShow(display, 0), OV_API_RC_OK);
  EXPECT_FALSE(adapter->isVisible());

  // Only 1 shows; a creation with any non-zero value shows.
  EXPECT_EQ(ovVideoDisplayShow(display, 1), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplayShow(display, 2), OV_API_RC_OK);
  EXPECT_FALSE(adapter->isVisible());
  const ovVideoDisplayHandle second = createDisplay(2);
  ASSERT_NE(windowOf(second), nullptr);
  EXPECT_TRUE(windowOf(second)->isVisible());
  // Both windows belong to the same engine, yet each handle has a widget of its own.
  EXPECT_NE(windowOf(second), adapter);
}

TEST_F(DisplayTest, AnyBackEndButZeroDrawsWithQPainter)
{
  // Replaces the choice made in SetUp, and does so before the window is created, since the test
  // looks at the drawing widget that the new window gets.
  ASSERT_EQ(ovVideoDisplaySetBackEnd(5), OV_API_RC_OK);
  const ovVideoDisplayHandle display = createDisplay();
  QWidget* adapter = windowOf(display);
  ASSERT_NE(adapter, nullptr);
  EXPECT_NE(adapter->findChild<QWidget*>(QString(), Qt::FindChildrenRecursively), nullptr);
  bool qpainter = false;
  // The drawing widget may sit at any depth below the adapter, so all descendants are searched.
  // inherits compares class names, which spares the test the library's private header.
  for (QWidget* child : adapter->findChildren<QWidget*>())
    qpainter = qpainter || child->inherits("videoLib::VideoDisplayQt");
  EXPECT_TRUE(qpainter);
}

TEST_F(DisplayTest, ArgumentsAreRefusedAndStaleHandlesOverwrittenOrNulled)
{
  api_test::LogCapture log;
  ovVideoDisplayHandle display = nullptr;
  EXPECT_EQ(ovVideoDisplayCreate(engine, nullptr, 0, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("NULL pointer passed."));
  EXPECT_EQ(ovVideoDisplayCreate(nullptr, &display, 0, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Invalid ovEngineHandle."));
  EXPECT_EQ(display, nullptr);

  // A stale value is overwritten; a live one refused.
  int stale = 0;
  // The address of a local variable serves as a value that is not null and that the library never
  // gave out as a handle.
  display = reinterpret_cast<ovVideoDisplayHandle>(&stale);
  ASSERT_EQ(ovVideoDisplayCreate(engine, &display, 0, 0), OV_API_RC_OK);
  // This window was not made through createDisplay, so it is listed by hand for TearDown to
  // destroy.
  displays.push_back(display);
  EXPECT_NE(display, reinterpret_cast<ovVideoDisplayHandle>(&stale));
  // A copy goes into the refused call, so the handle kept for the later checks cannot be altered
  // by it.
  ovVideoDisplayHandle live = display;
  EXPECT_EQ(ovVideoDisplayCreate(engine, &live, 0, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("ovVideoDisplayHandle already created."));

  // The same messages were logged above; without clearing, the checks below would pass on the old
  // lines.
  log.clear();
  ovVideoDisplayFlags flags = 0;
  EXPECT_EQ(ovVideoDisplayGetFlags(nullptr, &flags), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("NULL pointer passed."));
  EXPECT_EQ(ovVideoDisplayGetFlags(reinterpret_cast<ovVideoDisplayHandle>(&stale), &flags), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Invalid ovVideoDisplayHandle."));
  EXPECT_EQ(ovVideoDisplayGetFlags(display, nullptr), OV_API_RC_INVALID_ARGUMENT);
  // Cleared again because the next check counts lines: one from the show call and one from the
  // parent call make 2.
  log.clear();
  EXPECT_EQ(ovVideoDisplayShow(nullptr, 1), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovVideoDisplaySetParent(nullptr, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(log.linesWith("Invalid ovVideoDisplayHandle.").size(), 2u) << "null is an invalid handle for these";
  EXPECT_EQ(ovVideoDisplayGetWindowHandle(display, nullptr), OV_API_RC_INVALID_ARGUMENT);

  // Destroying an unregistered value answers 0 and nulls it.
  ovVideoDisplayHandle unknown = reinterpret_cast<ovVideoDisplayHandle>(&stale);
  EXPECT_EQ(ovVideoDisplayDestroy(&unknown), OV_API_RC_OK);
  EXPECT_EQ(unknown, nullptr);
  // The variable is null by now, and that is accepted as well; only a null address in place of the
  // variable is refused.
  EXPECT_EQ(ovVideoDisplayDestroy(&unknown), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplayDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(DisplayTest, WindowsAreManagedOnTheMainThreadOnly)
{
  api_test::LogCapture log;
  const ovVideoDisplayHandle display = createDisplay(0);
  // Each result starts at a value other than the one expected, so a call that leaves it unset
  // fails the test.
  ovReturnCode created = OV_API_RC_OK;
  ovReturnCode shown = OV_API_RC_OK;
  ovReturnCode flagged = OV_API_RC_UNKNOWN_ERROR;
  ovVideoDisplayHandle elsewhere = nullptr;
  // The other thread only stores its results. They are checked after the join, which also makes
  // its writes visible to this thread.
  std::thread other([&] {
    created = ovVideoDisplayCreate(engine, &elsewhere, 0, 1);
    shown = ovVideoDisplayShow(display, 1);
    flagged = ovVideoDisplaySetFlags(display, OV_API_VIDEO_DISPLAY_FACE_MASK);
  });
  other.join();
  EXPECT_EQ(created, OV_API_RC_NOT_POSSIBLE);
  EXPECT_EQ(shown, OV_API_RC_NOT_POSSIBLE);
  // Creating and showing log one line each; a third would mean that setting the flags is bound to
  // the main thread too.
  EXPECT_EQ(log.linesWith("Function can only be called by main thread").size(), 2u);
  EXPECT_EQ(elsewhere, nullptr);
  EXPECT_EQ(flagged, OV_API_RC_OK) << "the flags take no thread";
}

TEST_F(DisplayTest, ARecordingIsWrittenOnceWhileAStartOrStopInBetweenChangesNothing)
{
  api_test::LogCapture log;
  const ovVideoDisplayHandle display = createDisplay();
  const fs::path folder = api_test::scratchFolder("display-recording");
  ovVideoDisplayRecordingState state = -1;
  ASSERT_EQ(ovVideoDisplayRecordingStatus(display, &state), OV_API_RC_OK);
  EXPECT_EQ(state, OV_API_VIDEO_DISPLAY_RECORDING_IDLE);
  EXPECT_EQ(ovVideoDisplayRecordingStop(display), OV_API_RC_OK);
  EXPECT_TRUE(log.has("WARNING: Not recording"));

  api_test::Str name((folder / "clip.avi").string());
  ASSERT_EQ(ovVideoDisplayRecordingStart(display, name.handle(), 0), OV_API_RC_OK);
  // Starting writes the name back into the client's string handle, with the extension changed from
  // avi to wmv.
  EXPECT_EQ(name.text(), (folder / "clip.wmv").string()) << "the file actually written";
  EXPECT_TRUE(log.has("Display recording started."));
  ASSERT_EQ(ovVideoDisplayRecordingStatus(display, &state), OV_API_RC_OK);
  EXPECT_EQ(state, OV_API_VIDEO_DISPLAY_RECORDING_ACTIVE);

  api_test::Str second((folder / "second.avi").string());
  EXPECT_EQ(ovVideoDisplayRecordingStart(display, second.handle(), 0), OV_API_RC_OK);
  EXPECT_TRUE(log.has("WARNING: Already recording"));
  // The refused start leaves its string as it was, still ending in avi, though the call answers
  // OK.
  EXPECT_EQ(second.text(), (folder / "second.avi").string());
  EXPECT_FALSE(fs::exists(folder / "second.wmv"));

  // middleOnceItShows pushes at least one frame per call even when the colour already shows, so at
  // least 10 frames are pushed during the recording.
  for (int i = 0; i < 10; ++i)
    middleOnceItShows(display, isFrameColour, ".recorded");
  EXPECT_EQ(ovVideoDisplayRecordingStop(display), OV_API_RC_OK);
  EXPECT_TRUE(log.has("Display recording stopped."));
  ASSERT_EQ(ovVideoDisplayRecordingStatus(display, &state), OV_API_RC_OK);
  EXPECT_EQ(state, OV_API_VIDEO_DISPLAY_RECORDING_IDLE);
  // The count is -1 for a file that cannot be opened and 0 for one without frames, so asking for
  // more than 0 rules out both. The file is read only after the stop.
  EXPECT_GT(api_test::decodedVideoFrames((folder / "clip.wmv").string()), 0) << "FFmpeg reads the frames";

  // A cancelled recording leaves no file.
  api_test::Str cancelled((folder / "cancelled.avi").string());
  ASSERT_EQ(ovVideoDisplayRecordingStart(display, cancelled.handle(), 0), OV_API_RC_OK);
  // A frame is pushed before the cancel, so the recording has been given a picture by the time it
  // is dropped.
  middleOnceItShows(display, isFrameColour, ".cancelled");
  EXPECT_EQ(ovVideoDisplayRecordingCancel(display), OV_API_RC_OK);
  EXPECT_TRUE(log.has("Display recording cancelled."));
  EXPECT_FALSE(fs::exists(folder / "cancelled.wmv"));
}

TEST_F(DisplayTest, ARecordingThatCannotStartNamesTheFileAsked)
{
  api_test::LogCapture log;
  const ovVideoDisplayHandle display = createDisplay();
  const fs::path folder = api_test::scratchFolder("display-refused");
  // The recorder cannot clear the way for its file: a folder that is not empty holds the name.
  fs::create_directories(folder / "clip.wmv" / "inside");
  const std::string asked = (folder / "clip.avi").string();
  api_test::Str name(asked);
  EXPECT_EQ(ovVideoDisplayRecordingStart(display, name.handle(), 0), OV_API_RC_FILE_NOT_WRITABLE);
  // The warning repeats the name as the client gave it, ending in avi, although the folder in the
  // way is called clip.wmv.
  EXPECT_TRUE(log.has("WARNING: Failed to start recording to file: " + asked));
  EXPECT_EQ(ovVideoDisplayRecordingStart(display, nullptr, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Invalid ovStringHandle."));
}

TEST_F(DisplayTest, AWindowOutlivesItsEngineAndStillEndsItsRecording)
{
  api_test::LogCapture log;
  ovVideoDisplayHandle display = createDisplay();
  const fs::path folder = api_test::scratchFolder("display-orphan");
  api_test::Str name((folder / "orphan.avi").string());
  ASSERT_EQ(ovVideoDisplayRecordingStart(display, name.handle(), 0), OV_API_RC_OK);
  middleOnceItShows(display, isFrameColour, ".before");
  ASSERT_EQ(ovEngineDestroy(&engine), OV_API_RC_OK);

  ovVideoDisplayFlags flags = 0;
  // Without the engine, reading or setting flags and starting a recording are refused, while
  // stopping, showing, hiding and destroying still work.
  EXPECT_EQ(ovVideoDisplayGetFlags(display, &flags), OV_API_RC_NOT_POSSIBLE);
  EXPECT_TRUE(log.has("WARNING: The engine associated with the ovVideoDisplayHandle has been destroyed."));
  EXPECT_EQ(ovVideoDisplaySetFlags(display, 0), OV_API_RC_NOT_POSSIBLE);
  EXPECT_EQ(ovVideoDisplayRecordingStop(display), OV_API_RC_OK) << "the recording still ends";
  EXPECT_TRUE(fs::is_regular_file(folder / "orphan.wmv"));
  api_test::Str again((folder / "again.avi").string());
  EXPECT_EQ(ovVideoDisplayRecordingStart(display, again.handle(), 0), OV_API_RC_NOT_POSSIBLE);

  EXPECT_EQ(ovVideoDisplayShow(display, 0), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplayShow(display, 1), OV_API_RC_OK);
  EXPECT_TRUE(windowOf(display)->isVisible());
  // A QPointer turns null when its widget is deleted, so it tells deletion from mere hiding. It is
  // taken now because the handle is nulled by the destroy call.
  QPointer<QWidget> window(windowOf(display));
  EXPECT_EQ(ovVideoDisplayDestroy(&display), OV_API_RC_OK);
  EXPECT_EQ(display, nullptr);
  EXPECT_TRUE(window.isNull());
  // Only the local copy of the handle was nulled. The list still holds the old value, which
  // TearDown would otherwise destroy again.
  displays.clear();
}

TEST_F(DisplayTest, AParentIsOnlyStoredAwayFromX11AndTheSameParentChangesNothing)
{
  const ovVideoDisplayHandle display = createDisplay(1);
  QWidget* adapter = windowOf(display);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(ovVideoDisplaySetParent(display, 0), OV_API_RC_OK);
  EXPECT_TRUE(adapter->isWindow());
  EXPECT_TRUE(adapter->isVisible());
  // The offscreen platform has no native windows to embed into.
  EXPECT_EQ(ovVideoDisplaySetParent(display, 0x400001), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplaySetParent(display, 0x400001), OV_API_RC_OK);
  // The handle still leads to the same widget, so storing a parent has not replaced the window.
  EXPECT_EQ(windowOf(display), adapter);
  EXPECT_TRUE(adapter->isVisible());
}

TEST_F(DisplayTest, ShutDownDeletesTheWindowsThatAreLeft)
{
  // One window is visible and one hidden, so the test shows that shut-down deletes both kinds.
  QPointer<QWidget> first(windowOf(createDisplay(1)));
  QPointer<QWidget> second(windowOf(createDisplay(0)));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
  // Shut-down ends the life of these handles, so they are forgotten here and TearDown does not
  // pass them to the library again.
  displays.clear();
  engine = nullptr;
  camera = nullptr;
  // Initialised again because TearDown still calls into the interface after this.
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
}

/// In a fresh process: the Qt GUI switched off before initialisation.
void withoutTheQtGui()
{
  // Each wrong answer adds 1, so the exit code is the number of mismatches and 0 means that all
  // the answers were as expected.
  int failures = 0;
  failures += ovAPIInternalQtGuiDisable() != OV_API_RC_OK;
  int stale = 0;
  const auto handle = reinterpret_cast<ovVideoDisplayHandle>(&stale);
  ovVideoDisplayFlags flags = 0;
  // The Qt GUI rule comes first for these, the initialised check first for the others.
  failures += ovVideoDisplayGetFlags(handle, &flags) != OV_API_RC_NOT_POSSIBLE;
  // The same call is made before and after initialisation: first the missing initialisation
  // decides the answer, then the missing GUI. The handle is unregistered both times, yet neither
  // answer is about the argument.
  failures += ovVideoDisplayShow(handle, 1) != OV_API_RC_NOT_INITIALIZED;
  failures += ovAPIInit() != OV_API_RC_OK;
  failures += ovVideoDisplayShow(handle, 1) != OV_API_RC_NOT_POSSIBLE;
  failures += ovVideoDisplaySetBackEnd(1) != OV_API_RC_OK;
  // Ends the process here, as EXPECT_EXIT needs; a plain return would count as a failed death
  // test.
  std::exit(failures);
}

// A plain TEST without the fixture, whose SetUp would initialise the interface before the GUI
// could be switched off.
TEST(DisplayDeathTest, WithoutTheQtGuiOnlyTheBackEndIsTaken)
{
  EXPECT_EXIT(withoutTheQtGui(), ::testing::ExitedWithCode(0), "");
}

} // namespace video_display_test
