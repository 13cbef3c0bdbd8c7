/*
 * Asks the user a question in a message box, or answers it automatically where no box may be
 * shown, and logs the outcome in both cases. information, warning and critical pass through
 * message, which gets a button number from showBox or from its arguments and hands the label to
 * outputMessage. Whether a box may appear depends on the interactive switch, the calling thread
 * and the state of the Qt application.
 */
#include "posekit/diagnostics/UserMessage.h"

#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ThreadRegistry.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <atomic>
#include <vector>

namespace Debug {

namespace {

// Atomic because any thread may ask for a message while another one flips the switch.
std::atomic<bool> interactive{true};

int showBox(QMessageBox::Icon icon, QWidget* parent, const QString& caption, const QString& text,
            const QString& button0, const QString& button1, const QString& button2, int defaultButton,
            int escapeButton)
{
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
  std::vector<QPushButton*> buttons;
  // An empty first label becomes "OK", so the box has at least one button.
  buttons.push_back(box.addButton(button0.isEmpty() ? QCoreApplication::translate("QMessageBox", "OK") : button0,
                                  QMessageBox::ActionRole));
  if (!button1.isEmpty())
    buttons.push_back(box.addButton(button1, QMessageBox::ActionRole));
  if (!button2.isEmpty())
    buttons.push_back(box.addButton(button2, QMessageBox::ActionRole));
  // Numbers outside the list, such as -1, set nothing and leave the choice to Qt.
  const auto valid = [&](int number) { return number >= 0 && number < static_cast<int>(buttons.size()); };
  if (valid(defaultButton))
    box.setDefaultButton(buttons[static_cast<std::size_t>(defaultButton)]);
  if (valid(escapeButton))
    box.setEscapeButton(buttons[static_cast<std::size_t>(escapeButton)]);
  box.exec();
  // With custom buttons the return value of exec is opaque, so the answer is found by comparing
  // the clicked button with the stored pointers. These belong to box and are valid only while it
  // lives.
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i])
      return static_cast<int>(i);
  // No button of ours was clicked: the caller's escape number is the answer, unchecked.
  return escapeButton;
}

// Gives the label for the log line. The "OK" fallback must match the one in showBox, and a number
// outside 0 to 2 gives an empty text, which outputMessage leaves out.
QString pressedButtonText(int result, const QString& button0, const QString& button1, const QString& button2)
{
  switch (result) {
  case 0: return button0.isEmpty() ? QCoreApplication::translate("QMessageBox", "OK") : button0;
  case 1: return button1.isEmpty() ? QCoreApplication::translate("QMessageBox", "Unknown") : button1;
  case 2: return button2.isEmpty() ? QCoreApplication::translate("QMessageBox", "Unknown") : button2;
  default: return QString();
  }
}

int message(QMessageBox::Icon icon, const char* kind, QWidget* parent, const QString& caption,
            const QString& text, const QString& button0, const QString& button1, const QString& button2,
            int defaultButton, int escapeButton, int autoPressed)
{
  // -1 means "use the default button": defaultButton 1 gives 1 with autoPressed -1, but 0 with
  // autoPressed 0. A box that is shown overrides this value.
  int result = autoPressed == -1 ? defaultButton : autoPressed;
  if (Private::messageBoxAllowed())
    result = showBox(icon, parent, caption, text, button0, button1, button2, defaultButton, escapeButton);
  // Comes after the box has closed, because the line contains the chosen button.
  UserMessage::outputMessage(QString::fromLatin1(kind), caption, text,
                             pressedButtonText(result, button0, button1, button2));
  return result;
}

} // namespace

void setInteractive(bool on)
{
  interactive.store(on);
  Private::setCrashMessageShown(on);
}

namespace Private {

// Widgets may be used only on the GUI thread, taken here to be the registered main thread. Until
// registerMainThread has run this is false, and messages are answered automatically.
bool guiThreadAvailable()
{
  if (!Thread::ThreadRegistry::callingThreadIsMain())
    return false;
  // A QCoreApplication alone cannot show widgets.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return false;
  // The application object can exist while it is still being set up or torn down; no box may open
  // then.
  return !QCoreApplication::startingUp() && !QCoreApplication::closingDown();
}

// Depends on the calling thread: a worker gets the automatic answer even while interactive is on.
bool messageBoxAllowed() { return interactive.load() && guiThreadAvailable(); }

} // namespace Private

namespace UserMessage {

int information(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
                const QString& button1, const QString& button2, int defaultButton, int escapeButton,
                int autoPressed)
{
  return message(QMessageBox::Information, "Information", parent, caption, text, button0, button1, button2,
                 defaultButton, escapeButton, autoPressed);
}

int warning(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
            const QString& button1, const QString& button2, int defaultButton, int escapeButton,
            int autoPressed)
{
  return message(QMessageBox::Warning, "Information", parent, caption, text, button0, button1, button2,
                 defaultButton, escapeButton, autoPressed);
}

int critical(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
             const QString& button1, const QString& button2, int defaultButton, int escapeButton,
             int autoPressed)
{
  return message(QMessageBox::Critical, "Critical", parent, caption, text, button0, button1, button2,
                 defaultButton, escapeButton, autoPressed);
}

void outputMessage(const QString& kind, const QString& caption, const QString& text, const QString& buttonText)
{
  QString line;
  if (!kind.isEmpty())
    line += kind + QLatin1String(" - ");
  // Kind "Critical", caption "Save", text "Disk full" and button "OK" give "Critical - Save - Disk
  // full OK", plus the suffix below when no box is allowed.
  line += caption + QLatin1String(" - ") + text;
  if (!buttonText.isEmpty())
    line += QLatin1Char(' ') + buttonText;
  // Asked afresh on the calling thread rather than passed in, so a direct call of outputMessage
  // gets the suffix by the same rule.
  if (!Private::messageBoxAllowed())
    line += QLatin1String(" (auto-pressed)");
  line += QLatin1Char('\n');
  // The location names this function, not the code that raised the message.
  logMessageAndEcho(line.toLatin1().toStdString(),
                    CodeLocation(__LINE__, __FILE__, "Debug::UserMessage::outputMessage"));
}

} // namespace UserMessage

} // namespace Debug
