/*
 * Drives runTuning from start to end against a fake tracking client and a recording presenter,
 * then checks its outcome, the language it selects and the wizard it opens. The dialogs it opens
 * are modal and hold up the test's own thread, so a test makes its Script first and the script's
 * timer clicks and presses keys from inside the dialog's event loop. The fixture ties the fakes
 * into one TuningEnvironment, and the tests read the results back from them. The last test stands
 * apart and checks the built library's symbols with nm.
 */
#include "presenceprobe/PresenceProbe.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TextWindow.h"
#include "presenceprobe/TrackingState.h"
#include "presenceprobe/Tuning.h"
#include "presenceprobe/VantexDlg.h"
#include "presenceprobe/XOffModeDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "platform/namedsemaphore/testing/GuardInChild.h"
#include "platform/systemevents/fake/FakeSystemEvents.h"

#include "support/FakeTrackingClient.h"
#include "support/ProbeTesting.h"
#include "support/RecordingPresenter.h"
#include "support/Script.h"

#include <QApplication>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

namespace tuning_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

// Null both when no modal widget is active and when the active one is of another type, so a step
// can answer false and be tried again at the next tick.
template <typename Dialog> Dialog* activeModal()
{
  return qobject_cast<Dialog*>(QApplication::activeModalWidget());
}

class Launcher : public ::testing::Test
{
protected:
  Launcher()
  {
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    environment.wizard.client = &client;
    environment.wizard.messages = &presenter;
    environment.wizard.closeWaitMs = 0;
    // Only a tracked head ends the wait here, however slow the machine.
    environment.wizard.trackingTimeoutMs = 3600 * 1000;
    // The process id keeps test programs that run at the same time from blocking each other
    // through one guard.
    environment.guardName = "/pk-presenceprobe-test-" + std::to_string(::getpid());
  }

  /// A step that closes the mode dialog with its close button.
  static Script::Step closeModeDialog()
  {
    return [] {
      CXOffModeDlg* dialog = activeModal<CXOffModeDlg>();
      if (dialog == nullptr)
        return false;
      // The button is known only by its rectangle, so the click goes to the dialog itself, at the
      // rectangle's centre.
      QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, dialog->CloseButtonRect().center());
      return true;
    };
  }

  QTemporaryDir runtime;
  // The codes are decimal here and hexadecimal in the tests: 2052 is 0x804, 3076 is 0xC04 and 2057
  // is 0x809.
  ScopedResources resources{languageTable(language("Simplified", "2052") +
                                          language("Traditional", "3076") +
                                          language("British", "2057"))};
  FakeTrackingClient client;
  RecordingPresenter presenter;
  // Holds plain pointers to client and presenter, which are declared before it and so outlive it.
  TuningEnvironment environment;
};

TEST_F(Launcher, Languages0x404And0x1404SelectTheTablesHongKongLanguage)
{
  for (const std::uint16_t id : {std::uint16_t{0x404}, std::uint16_t{0x1404}}) {
    // Starts each round from another language, so the 0xC04 seen afterwards must come from this
    // run and not from the round before.
    resources.manager().SelectLanguage(0x809);
    Script script({closeModeDialog()});
    EXPECT_EQ(runTuning(id, nullptr, environment), TuningOutcome::ModeCancelled);
    EXPECT_EQ(resources.manager().CurrentLanguageCode(), std::uint16_t{0xC04}) << id;
  }
  // An id the table lacks keeps the language chosen before.
  Script script({closeModeDialog()});
  runTuning(0x411, nullptr, environment);
  EXPECT_EQ(resources.manager().CurrentLanguageCode(), std::uint16_t{0xC04});
  EXPECT_EQ(tuningLanguage(0x804), 0x804);
}

TEST_F(Launcher, ANullSuffixLoadsNoResourceLibraryAndASuffixLoadsTheOneBesideTheLibrary)
{
  // Both libraries are in the folder, so the first run shows that a null suffix loads nothing even
  // though there is a file it could have taken.
  resources.addResourceLibrary(QString());
  resources.addResourceLibrary(QStringLiteral("_en"));
  {
    Script script({closeModeDialog()});
    runTuning(0x809, nullptr, environment);
    EXPECT_FALSE(resources.manager().UsesResourceLibrary());
  }
  {
    const std::u16string suffix = u"_en";
    // A script that has run its steps does nothing more, so each run needs a new one.
    Script script({closeModeDialog()});
    runTuning(0x809, suffix.c_str(), environment);
    EXPECT_TRUE(resources.manager().UsesResourceLibrary());
    EXPECT_EQ(resources.manager().ResourceSuffix(), QStringLiteral("_en"));
  }
}

TEST_F(Launcher, CancellingTheModeDialogEndsWithoutAWizard)
{
  Script script({closeModeDialog()});
  EXPECT_EQ(runTuning(0x809, nullptr, environment), TuningOutcome::ModeCancelled);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(client.initCount, 0);
  EXPECT_TRUE(presenter.messages.empty());
}

TEST_F(Launcher, TheEndOfTheSessionClosesTheModeDialogAsCancel)
{
  platform::systemevents::FakeSystemEvents session;
  environment.wizard.sessionEvents = &session;
  Script script({[&session] {
    // Waits for the dialog, since the event is meant to reach it while it is open.
    if (activeModal<CXOffModeDlg>() == nullptr)
      return false;
    session.raise(platform::systemevents::SystemEvent::SessionEnd);
    return true;
  }});
  EXPECT_EQ(runTuning(0x809, nullptr, environment), TuningOutcome::ModeCancelled);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(client.initCount, 0);
}

TEST_F(Launcher, ASecondRunWhileAnotherProcessHoldsTheGuardShowsItsMessageAndOpensNoDialog)
{
  platform::namedsemaphore::GuardInChild other(environment.guardName);
  // Without the guard in the child's hands the run below would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(other.holds());

  // The built-in texts: no language table.
  ScopedResources plain;
  // A dialog that opened would be closed by this, so the run would still end.
  Script script({closeModeDialog()});
  const TuningOutcome outcome = runTuning(0x809, nullptr, environment);
  other.kill();
  EXPECT_EQ(outcome, TuningOutcome::AnotherRunActive);
  // An unfinished script means that its step found no mode dialog to close.
  EXPECT_FALSE(script.finished());
  ASSERT_EQ(presenter.messages.size(), 1u);
  EXPECT_EQ(presenter.messages[0].text, QStringLiteral("You have another Calibrix in running."));
  // The presenter notes this at the call, so false means a null owner and not one destroyed since.
  EXPECT_FALSE(presenter.messages[0].owned);
  EXPECT_EQ(client.initCount, 0);

  // With the other run gone (killed, its guard left behind) a run starts again.
  Script again({closeModeDialog()});
  // The first script is still waiting for its dialog and may be the one that closes this one; the
  // outcome is the same.
  EXPECT_EQ(runTuning(0x809, nullptr, environment), TuningOutcome::ModeCancelled);
}

TEST_F(Launcher, ChoosingTheIntermediateModeRunsTheIntermediateWizardWithPattern6050)
{
  // The fake client reports this once it is connected, which ends the wait for a head.
  client.tracked = true;
  std::vector<int> bitmaps;
  QImage pattern;
  Script script({
      [] {
        CXOffModeDlg* dialog = activeModal<CXOffModeDlg>();
        if (dialog == nullptr)
          return false;
        EXPECT_EQ(dialog->ModeButton(1)->text(), QStringLiteral("中级模式"));
        // A radio button reacts to clicks on its indicator and text, so the point lies near the
        // left edge and not in the middle, which may be blank.
        QTest::mouseClick(dialog->ModeButton(1), Qt::LeftButton, Qt::NoModifier,
                          QPoint(8, dialog->ModeButton(1)->height() / 2));
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, dialog->OkButtonRect().center());
        return true;
      },
      [] {
        auto* wizard = activeModal<CXOffUIPages>();
        if (wizard == nullptr)
          return false;
        EXPECT_NE(qobject_cast<CXOffUIIntermediate*>(wizard), nullptr);
        // Relies on each press moving the wizard a page on, and stops at the waiting page, which
        // tracking and not the button brings to an end.
        while (wizard->CurrentPage() < wizard->WaitingPage())
          wizard->PressMainButton();
        return true;
      },
      [&] {
        // While the pattern is open the active modal widget may not be the wizard, which is then
        // looked for among the top-level widgets.
        auto* wizard = qobject_cast<CXOffUIPages*>(QApplication::activeModalWidget());
        CXOffUIPages* found = wizard;
        if (found == nullptr) {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* pages = qobject_cast<CXOffUIPages*>(widget))
              found = pages;
        }
        if (found == nullptr || found->Pattern() == nullptr || !found->Pattern()->isVisible())
          return false;
        // The id and the image are taken before Escape closes the pattern.
        bitmaps.push_back(found->Pattern()->BitmapId());
        pattern = found->Pattern()->Pattern();
        QTest::keyClick(found->Pattern(), Qt::Key_Escape);
        return true;
      },
      [] {
        auto* wizard = activeModal<CXOffUIPages>();
        // Pages count from 0. The step waits until the wizard is visible again and on its last
        // page, so the click cannot land too early.
        if (wizard == nullptr || !wizard->isVisible() ||
            wizard->CurrentPage() != wizard->PageCount() - 1)
          return false;
        QTest::mouseClick(wizard, Qt::LeftButton, Qt::NoModifier,
                          wizard->MainButtonRect().center());
        return true;
      },
  });
  EXPECT_EQ(runTuning(0x809, nullptr, environment), TuningOutcome::IntermediateWizard);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(bitmaps, std::vector<int>{6050});
  // The positions below count on this size, so a wrong one ends the test before a pixel is read.
  ASSERT_EQ(pattern.size(), QSize(1920, 1080));
  // Grey ground, the green digit 2 in the left half's middle, the red 1 in the right half's.
  EXPECT_EQ(QColor(pattern.pixel(20, 540)), QColor(128, 128, 128));
  // Each half is 960 pixels wide: 480 is the middle of the left one, and 1460 lies 20 pixels right
  // of the right one's middle at 1440.
  EXPECT_EQ(QColor(pattern.pixel(480, 700)), QColor(0, 200, 0));
  EXPECT_EQ(QColor(pattern.pixel(1460, 540)), QColor(220, 0, 0));
  // The fake client counts a close even without a connection, so 1 means a single call.
  EXPECT_EQ(client.closeCount, 1);
}

TEST(PresenceProbeLibrary, OnlyCallXOffIsExported)
{
  const std::string command = std::string("nm -D --defined-only ") + PK_TEST_PRESENCEPROBE_LIBRARY;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    // The name follows the last space and the type letter stands just before it. In "0 T abc" with
    // its newline the space is at 3, the type at 2, and the name has 8 - 3 - 2 = 3 characters,
    // which drops the newline.
    const auto space = text.rfind(' ');
    std::string type = text.substr(space - 1, 1);
    if (type == "T" || type == "W" || type == "D" || type == "B" || type == "V")
      symbols.push_back(text.substr(space + 1, text.size() - space - 2));
  }
  ASSERT_EQ(::pclose(pipe), 0);
  // The mangled form of CallXOff(unsigned short, const char16_t*), so a changed parameter type
  // fails here as well as an extra export.
  EXPECT_EQ(symbols, std::vector<std::string>{"_Z8CallXOfftPKDs"});
}

} // namespace tuning_test
