// The information box and file dialogs of the settings windows, without a
// window ever opening: answered by a seam, or by the defaults off the GUI thread.

#include "PromptRecorder.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videodisplay/UserPrompts.h"

#include <gtest/gtest.h>

#include <thread>

namespace user_prompts_test {

using panel_testing::PromptRecorder;
using testing_support::LogCapture;

TEST(UserPromptsTest, EveryBoxIsLoggedAsInformationWithItsTitleAndText)
{
  LogCapture log;
  {
    PromptRecorder prompts;
    EXPECT_EQ(Debug::showInformation(nullptr, QStringLiteral("Load Failed"), QStringLiteral("no file"),
                                     QStringLiteral("Retry"), QStringLiteral("Give up"), QString(), 1, -1),
              1);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Load Failed"));
  }
  EXPECT_TRUE(log.contains("Information - Load Failed - no file Give up")) << (log.lines().empty() ? "" : log.lines().back());

  // Off the GUI thread no window can open: the default answers, and it is still logged.
  int answer = -7;
  QString file = QStringLiteral("x");
  std::thread worker([&] {
    answer = Debug::showInformation(nullptr, QStringLiteral("Control Panel"), QStringLiteral("late"));
    file = Debug::askOpenFileName(nullptr, QStringLiteral("Load Configuration"), QStringLiteral("Choose"),
                                  QStringLiteral("."), QStringLiteral("All files (*.*)"));
  });
  worker.join();
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(file.isNull()) << "a dialog that cannot open answers as cancelled";
  EXPECT_TRUE(log.contains("Information - Control Panel - late OK"));
}

} // namespace user_prompts_test
