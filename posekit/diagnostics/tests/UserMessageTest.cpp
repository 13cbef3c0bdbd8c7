/*
 * Checks what the message functions do when no box can be shown: they log one line and return a
 * button number at once, so a program without a user never blocks. The tests rely on the test
 * program having switched interactive mode off, and the one that switches it on puts it back.
 */
#include "posekit/diagnostics/UserMessage.h"

#include "LogCapture.h"
#include "QtStrings.h"

#include <QString>

#include <gtest/gtest.h>

namespace user_message_test {

using namespace Debug::UserMessage;

using testing_support::q;

TEST(UserMessage, WithoutAGuiThreadTheAnswerIsPressedAutomatically)
{
  using Call = int (*)(QWidget*, const QString&, const QString&, const QString&, const QString&, const QString&,
                       int, int, int);
  const struct {
    Call call;
    const char* b0;
    const char* b1;
    int defaultButton;
    int autoPressed;
    int expected;
    std::string line;
  } cases[] = {
      {&information, "", "", 0, -1, 0, "Information - Cap - Text OK (auto-pressed)\n"},
      {&warning, "Yes", "No", 1, -1, 1, "Information - Cap - Text No (auto-pressed)\n"},
      {&critical, "Retry", "", 0, 1, 1, "Critical - Cap - Text Unknown (auto-pressed)\n"},
      {&critical, "A", "B", 0, 2, 2, "Critical - Cap - Text Unknown (auto-pressed)\n"},
      {&information, "A", "B", 0, 7, 7, "Information - Cap - Text (auto-pressed)\n"},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture capture;
    EXPECT_EQ(c.call(nullptr, q("Cap"), q("Text"), q(c.b0), q(c.b1), QString(), c.defaultButton, -1, c.autoPressed),
              c.expected);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0] + "\n", c.line);
  }
}

TEST(UserMessage, OutputLineLeavesOutEmptyParts)
{
  testing_support::LogCapture capture;
  // An empty part takes its separator along, so no stray dash or double space is left.
  outputMessage(QString(), q("Cap"), q("Text"), QString());
  outputMessage(q("Kind"), q("Cap"), q("Text"), q("Go"));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Cap - Text (auto-pressed)", "Kind - Cap - Text Go (auto-pressed)"}));
}

TEST(UserMessage, NoBoxWithoutAQApplicationOnTheMainThread)
{
  // Interactive, on the registered main thread, but no QApplication runs.
  Debug::setInteractive(true);
  EXPECT_FALSE(Debug::Private::guiThreadAvailable());
  EXPECT_FALSE(Debug::Private::messageBoxAllowed());
  // A failed EXPECT does not leave the test, so this reset is still reached and later tests do not
  // run in interactive mode.
  Debug::setInteractive(false);
}

} // namespace user_message_test
