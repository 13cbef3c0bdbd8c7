/*
 * Drives CVantexDlg by itself with keys sent through QTest and reads the outcome from the dialog,
 * the fake client's record of sent addends, the process-wide tracking state and Qt's override
 * cursor. No wizard runs here to act on the state a key sets. The second fixture calls only the
 * static store function and compares the bytes of the settings file below a temporary
 * configuration folder.
 */
#include "presenceprobe/TrackingState.h"
#include "presenceprobe/VantexDlg.h"

#include "support/FakeTrackingClient.h"
#include "support/ProbeTesting.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace test_pattern_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

class TestPattern : public ::testing::Test
{
protected:
  // Set before a test body builds its pattern, so that the pattern starts from serverAddend and
  // not from the addend of 100 that the client gives without a server.
  TestPattern() { client.connected = true; }

  ScopedResources resources;
  FakeTrackingClient client;
};

TEST_F(TestPattern, EachArrowMovesTheAddendByATenthAndSendsItAtOnce)
{
  CVantexDlg pattern(2, client, true);
  pattern.show();
  EXPECT_EQ(pattern.CurrentAddend(), 0.0f);
  for (int press = 0; press < 3; ++press)
    QTest::keyClick(&pattern, Qt::Key_Right);
  // Exact comparison holds here: in float, 0.1f + 0.1f gives 0.2f and 0.2f + 0.1f rounds to 0.3f.
  EXPECT_EQ(client.addendsSent, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  QTest::keyClick(&pattern, Qt::Key_Left);
  // Written as a subtraction because 0.3f - 0.1f rounds to the float just above 0.2f, which an
  // exact comparison with 0.2f would reject.
  EXPECT_EQ(client.addendsSent.back(), 0.3f - 0.1f);
  EXPECT_EQ(pattern.CurrentAddend(), 0.3f - 0.1f);
  EXPECT_EQ(pattern.SavedAddend(), 0.0f);
}

TEST_F(TestPattern, EscapeSendsTheSavedAddendBackAndEnterOnlySetsTheSaveState)
{
  client.serverAddend = -0.4f;
  {
    CVantexDlg pattern(1, client, true);
    pattern.show();
    QTest::keyClick(&pattern, Qt::Key_Right);
    QTest::keyClick(&pattern, Qt::Key_Right);
    EXPECT_FLOAT_EQ(client.serverAddend, -0.2f);
    QTest::keyClick(&pattern, Qt::Key_Escape);
    // Exact, unlike the sum above: Escape sends the saved value itself and does not step back by
    // tenths.
    EXPECT_EQ(client.serverAddend, -0.4f);
    EXPECT_EQ(trackingState(), TS_CLOSE);
    EXPECT_FALSE(pattern.isVisible());
    EXPECT_EQ(pattern.result(), QDialog::Rejected);
  }
  {
    // The Escape above left -0.4 at the server, so this pattern starts there and one Left makes it
    // -0.5.
    CVantexDlg pattern(1, client, true);
    pattern.show();
    QTest::keyClick(&pattern, Qt::Key_Left);
    const std::size_t sent = client.addendsSent.size();
    QTest::keyClick(&pattern, Qt::Key_Return);
    EXPECT_EQ(trackingState(), TS_SAVE);
    EXPECT_EQ(client.addendsSent.size(), sent);
    EXPECT_FLOAT_EQ(pattern.CurrentAddend(), -0.5f);
    EXPECT_EQ(pattern.result(), QDialog::Accepted);
  }
}

TEST_F(TestPattern, TheCursorIsBlankWhileThePatternShowsAndComesBackAfterEnterOrEscape)
{
  for (const Qt::Key key : {Qt::Key_Enter, Qt::Key_Escape}) {
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    CVantexDlg pattern(0, client, true);
    pattern.show();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    EXPECT_TRUE(pattern.IsCursorHidden());
    QTest::keyClick(&pattern, key);
    // Checked while the dialog still exists, so the key itself must give the cursor back, not the
    // destructor.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << key;
    EXPECT_FALSE(pattern.IsCursorHidden());
  }
  // A pattern destroyed while it shows gives the cursor back too.
  {
    CVantexDlg pattern(0, client, true);
    pattern.show();
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(TestPattern, EachModeShowsItsPatternOneToOneFromTheTopLeftCorner)
{
  const struct
  {
    // Modes 7 and -1 lie outside 0 to 2 and fall back to the bitmap of mode 0.
    int mode;
    int bitmap;
  } modes[] = {{0, 6049}, {1, 6050}, {2, 6051}, {7, 6049}, {-1, 6049}};
  for (const auto& m : modes) {
    CVantexDlg pattern(m.mode, client, true);
    EXPECT_EQ(pattern.BitmapId(), m.bitmap) << m.mode;
    pattern.resize(1920, 1080);
    pattern.show();
    const QImage picture = grabPicture(pattern, "_mode" + std::to_string(m.mode));
    const QImage bitmap = resources.manager().LoadBitmap(m.bitmap);
    ASSERT_EQ(bitmap.size(), QSize(1920, 1080));
    for (const QPoint point : {QPoint(0, 0), QPoint(480, 540), QPoint(1440, 540), QPoint(170, 150),
                               QPoint(1919, 1079), QPoint(963, 17), QPoint(1131, 700)})
      EXPECT_EQ(QColor(picture.pixel(point)), QColor(bitmap.pixel(point)))
          << m.mode << " at " << point.x() << "," << point.y();
  }
  // The advanced pattern: its left half green, its right half red.
  CVantexDlg advanced(2, client, true);
  advanced.resize(1920, 1080);
  advanced.show();
  const QImage picture = grabPicture(advanced, "_advanced");
  // Columns 959 and 960 are the last of the left half and the first of the right, so a shift by
  // one pixel shows up here.
  for (const QPoint point : {QPoint(0, 0), QPoint(959, 540), QPoint(400, 1079)})
    EXPECT_EQ(QColor(picture.pixel(point)), QColor(0, 255, 0));
  for (const QPoint point : {QPoint(960, 0), QPoint(1500, 540), QPoint(1919, 1079)})
    EXPECT_EQ(QColor(picture.pixel(point)), QColor(255, 0, 0));
}

class XOffsetStore : public ::testing::Test
{
protected:
  XOffsetStore() { ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1); }
  // A file that cannot be opened gives a null array, which the tests take as nothing stored.
  QByteArray settingsFile() const
  {
    QFile file(config.path() + QStringLiteral("/Vantex/VTXUser.conf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir config;
};

TEST_F(XOffsetStore, TheAddendIsStoredWithThreeDecimalsInTheCLocaleAndReadBack)
{
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous != nullptr ? previous : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_TRUE(CVantexDlg::saveXOffsetToRegistry(-1.25f));
  EXPECT_EQ(settingsFile(), QByteArray("xoffadd=-1.250\n"));
  EXPECT_TRUE(CVantexDlg::saveXOffsetToRegistry(0.3f));
  EXPECT_EQ(settingsFile(), QByteArray("xoffadd=0.300\n"));
  // Put back before the skip below, which returns from the test; a German default would otherwise
  // reach later tests.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, saved.c_str());
  if (!german)
    GTEST_SKIP()
        << "no de_DE.UTF-8 locale here (scripts/install-deps makes one): the C locale only";
}

TEST_F(XOffsetStore, ATextTooLongForItsBufferOrAnUnwritableFolderIsNotStored)
{
  // "%.3f" of 1e30 needs 35 bytes, more than the 30 it was written into.
  EXPECT_FALSE(CVantexDlg::saveXOffsetToRegistry(1e30f));
  EXPECT_TRUE(settingsFile().isNull());
  QTemporaryDir other;
  ::setenv("XDG_CONFIG_HOME", other.path().toLocal8Bit().constData(), 1);
  QFile blocker(other.path() + QStringLiteral("/Vantex"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
  blocker.close();
  // 0.300 fits the buffer, so only the blocked folder can make this call fail.
  EXPECT_FALSE(CVantexDlg::saveXOffsetToRegistry(0.3f));
}

} // namespace test_pattern_test
