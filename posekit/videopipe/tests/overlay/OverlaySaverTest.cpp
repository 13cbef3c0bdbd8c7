// Saving an 8-bit image with its overlays as a PNG file: the list's saveImage and the
// process-wide saver that saves posted events on its own thread.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/legacy/HomographyCoordTransform.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/videopipe/OverlaySaver.h"

#include "OverlayPicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdint>
#include <string>
#include <thread>

namespace overlay_saver_test {

using namespace overlay_testing;
using VideoOverlayPack::Private::OverlaySaveEvent;
using VideoOverlayPack::Private::OverlaySaver;
using videoLib::OverlayData;

// A fresh, empty folder of this test under the binary folder.
QString testFolder()
{
  // The folder takes its name from the running test, so this may only be called inside a test
  // body: outside one, current_test_info() is null. The suite's name is not part of it, so tests
  // of this program that save files need distinct names.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString folder = QStringLiteral(PK_TEST_BINARY_DIR "/overlay-saves/") + QString::fromUtf8(test->name());
  // A file left by an earlier run would spoil the checks that a save wrote nothing, so the old
  // folder goes before the new one is made.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  return folder;
}

// cols x rows of type whose pixel (x, y) is (x + 2 y) mod 256 (low byte first for wider ones).
void fill(imageLib::SImage& image, std::int32_t cols, std::int32_t rows, imageLib::SImage::PixelType type)
{
  image.allocate(cols, rows, type);
  const int bytes = imageLib::SImage::bytesPerPixel(type);
  // Rows start stepBytes() apart, which may be more than cols * bytes. Only the first byte of a
  // pixel is written.
  for (std::int32_t y = 0; y < rows; ++y)
    for (std::int32_t x = 0; x < cols; ++x)
      image.data()[y * image.stepBytes() + x * bytes] = static_cast<std::uint8_t>((x + 2 * y) % 256);
}

// Has to stay the same formula as in fill, since the tests take their expected background from it:
// grey(50, 30) is 110, and grey(119, 79) is 277 mod 256 = 21.
int grey(int x, int y)
{
  return (x + 2 * y) % 256;
}

TEST(OverlaySaveImageTest, TheGreyImageWithItsOverlaysInColour)
{
  const QString folder = testFolder();
  imageLib::SImage image;
  fill(image, 120, 80, imageLib::SImage::U8);
  OverlayData list;
  list.addSegment({10, 30}, {100, 30}, kRed, 1);
  QString error;
  const QString file = folder + QStringLiteral("/segment.png");
  ASSERT_TRUE(list.saveImage(file, image, error)) << error.toStdString();
  QImage saved(file);
  ASSERT_EQ(saved.size(), QSize(120, 80));
  EXPECT_TRUE(saved.allGray() == false);
  for (int x = 10; x <= 100; ++x)
    EXPECT_EQ(saved.pixel(x, 30), kRed) << x;
  // These points surround the line: (5, 30) lies on its row but left of its start, (50, 29) and
  // (60, 31) touch it from above and below, so a thicker pen or a longer line would show.
  for (const QPoint& p : {QPoint(0, 0), QPoint(5, 30), QPoint(50, 29), QPoint(119, 79), QPoint(60, 31)})
    EXPECT_EQ(saved.pixel(p), qRgb(grey(p.x(), p.y()), grey(p.x(), p.y()), grey(p.x(), p.y()))) << p.x() << "," << p.y();

  // An empty list writes the grey image alone.
  const QString plain = folder + QStringLiteral("/plain.png");
  ASSERT_TRUE(OverlayData().saveImage(plain, image, error));
  QImage grey_only(plain);
  // The same row carried the red segment in the first file; here it keeps its grey of 110.
  EXPECT_EQ(grey_only.pixel(50, 30), qRgb(grey(50, 30), grey(50, 30), grey(50, 30)));
}

TEST(OverlaySaveImageTest, TheOverlaysGoThroughTheImagesOwnTransforms)
{
  const QString folder = testFolder();
  imageLib::SImage image;
  fill(image, 120, 80, imageLib::SImage::U8);
  // The image is its lens image scaled by 2.
  image.add(imageLib::HomographyCoordTransform(ov::matrix::fMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 1),
                                               ov::matrix::fMatrix3x3(0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1)));
  OverlayData list;
  // Lens coordinates: doubled they run from (10, 30) to (100, 30). Undoubled, the line would end
  // at x 50 on row 15 and never reach (60, 30).
  list.addSegment({5, 15}, {50, 15}, kGreen, 1);
  QString error;
  const QString file = folder + QStringLiteral("/scaled.png");
  ASSERT_TRUE(list.saveImage(file, image, error));
  const QImage saved(file);
  EXPECT_EQ(saved.pixel(60, 30), kGreen);
  EXPECT_EQ(saved.pixel(60, 15), qRgb(grey(60, 15), grey(60, 15), grey(60, 15)));
}

TEST(OverlaySaveImageTest, FailuresAreReportedAndWriteNothing)
{
  const QString folder = testFolder();
  OverlayData list;
  list.addCross({5, 5}, kRed, 1);
  QString error;

  imageLib::SImage wide;
  fill(wide, 20, 10, imageLib::SImage::U16);
  const QString file = folder + QStringLiteral("/wide.png");
  EXPECT_FALSE(list.saveImage(file, wide, error));
  // Refused for its pixel type, although the folder exists and the list has something to draw.
  EXPECT_EQ(error, QStringLiteral("Only type U8 images supported"));
  EXPECT_FALSE(QFile::exists(file));

  imageLib::SImage image;
  fill(image, 20, 10, imageLib::SImage::U8);
  // saveImage makes no folders itself; the saver's event does, as the posting test below shows.
  const QString nowhere = folder + QStringLiteral("/missing/folder/x.png");
  EXPECT_FALSE(list.saveImage(nowhere, image, error));
  // The variable still held the message of the first failure, so this also shows that a new
  // failure replaces it.
  EXPECT_EQ(error, QStringLiteral("Cannot write to file ") + nowhere);
}

TEST(OverlaySaverTest, OneSaverOnTheThreadThatMadeIt)
{
  OverlaySaver& saver = OverlaySaver::instance();
  EXPECT_EQ(&OverlaySaver::instance(), &saver);
  // A QObject handles its posted events on the thread it belongs to, which is why it matters who
  // calls instance() first.
  EXPECT_EQ(saver.thread(), QThread::currentThread());
  EXPECT_EQ(saver.parent(), nullptr);
  EXPECT_EQ(OverlaySaveEvent::eventType(), static_cast<QEvent::Type>(5673));
}

TEST(OverlaySaverTest, AnEventPostedFromAnotherThreadIsSavedOnTheSaversThread)
{
  // testFolder makes only the first part of this path; the four levels below it are left for the
  // saver to create.
  const QString folder = testFolder() + QStringLiteral("/made/by/the/saver");
  const QString file = folder + QStringLiteral("/posted.png");
  // Fetched here, before the poster starts, so that the saver belongs to the test's thread even
  // when this test runs alone.
  OverlaySaver& saver = OverlaySaver::instance();
  testing_support::LogCapture log;

  std::thread poster([&] {
    imageLib::SImage image;
    fill(image, 64, 48, imageLib::SImage::U8);
    OverlayData list;
    list.addSegment({0, 10}, {63, 10}, kBlue, 1);
    // postEvent takes ownership: the event must come from new, and Qt deletes it after delivery.
    QCoreApplication::postEvent(&saver, new OverlaySaveEvent(list, file, image));
    // The event holds copies: what the poster does with its own afterwards changes nothing.
    image.data()[0] = 255;
    list.addSegment({0, 20}, {63, 20}, kRed, 1);
  });
  // Joining first makes the next check sound: the poster has finished all its work, and still no
  // file exists.
  poster.join();
  EXPECT_FALSE(QFile::exists(file)) << "not saved on the posting thread";

  // No event loop runs in the test, so the queue is emptied by hand. This has to happen on the
  // receiver's own thread.
  QCoreApplication::sendPostedEvents(&saver, OverlaySaveEvent::eventType());
  ASSERT_TRUE(QFile::exists(file));
  const QImage saved(file);
  EXPECT_EQ(saved.pixel(30, 10), kBlue);
  // Pixel (0, 0) was 0 when the event was made and 255 afterwards; black proves the copy. Likewise
  // (30, 20) would be red if the later segment had reached the event, and is grey 70 instead.
  EXPECT_EQ(saved.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(saved.pixel(30, 20), qRgb(grey(30, 20), grey(30, 20), grey(30, 20)));
  EXPECT_TRUE(log.contains("Created path: " + folder.toStdString())) << "the missing folder was made";
}

TEST(OverlaySaverTest, AFailedSaveIsLoggedAndDropped)
{
  const QString file = testFolder() + QStringLiteral("/colour.png");
  imageLib::SImage colour;
  fill(colour, 8, 8, imageLib::SImage::U32);
  testing_support::LogCapture log;
  // An event on the stack suits sendEvent, which delivers at once and does not delete it;
  // postEvent would need one from the heap.
  OverlaySaveEvent event(OverlayData(), file, colour);
  // True means that the event was handled, not that the image was saved: the failure shows only in
  // the log.
  EXPECT_TRUE(QCoreApplication::sendEvent(&OverlaySaver::instance(), &event));
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(log.contains("VideoOverlayPack::Private::OverlaySaveEvent::performSave : WARNING: Failed to save image " +
                           file.toStdString() + " : Only type U8 images supported"))
      << (log.lines().empty() ? std::string() : log.lines().back());
}

TEST(OverlaySaverTest, OtherEventsGoToQObject)
{
  // The saver answers other events as any QObject does: a user event is taken (and passed
  // to customEvent), a mouse press is not.
  QObject plain;
  for (QEvent::Type type : {static_cast<QEvent::Type>(QEvent::User + 1), QEvent::MouseButtonPress}) {
    // Each receiver gets an event of its own, because handling can change the event's accepted
    // flag.
    QEvent to_saver(type);
    QEvent to_plain(type);
    EXPECT_EQ(QCoreApplication::sendEvent(&OverlaySaver::instance(), &to_saver),
              QCoreApplication::sendEvent(&plain, &to_plain))
        << type;
  }
  // The comparison above would also hold if both objects took the press, so the refusal is checked
  // by itself.
  QEvent press(QEvent::MouseButtonPress);
  EXPECT_FALSE(QCoreApplication::sendEvent(&OverlaySaver::instance(), &press));
}

} // namespace overlay_saver_test
