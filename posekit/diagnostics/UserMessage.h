#pragma once
// Messages for the user: a modal message box where a GUI thread can show one,
// otherwise the answer is pressed automatically. Every message is logged as
// kind + " - " + caption + " - " + text [+ " " + button] [+ " (auto-pressed)"].
//
// A box is shown only when the process is interactive, the caller is the
// registered main thread and a QApplication runs (not starting up or closing
// down); everywhere else the call returns at once.

class QString;
class QWidget;

namespace Debug {

/// Interactive flag, initially true; the C interface switches it off. It also
/// decides whether the crash handler writes its message.
void setInteractive(bool interactive);

namespace UserMessage {

// Each returns the number of the pressed button: 0 to 2 from a box, otherwise
// autoPressed, or defaultButton when autoPressed is -1. Empty button texts
// show as "OK" (button 0) or "Unknown" (buttons 1 and 2) in the log line.
int information(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
                const QString& button1, const QString& button2, int defaultButton, int escapeButton,
                int autoPressed = -1);
/// Logged with the kind "Information", like information.
int warning(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
            const QString& button1, const QString& button2, int defaultButton, int escapeButton,
            int autoPressed = -1);
int critical(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
             const QString& button1, const QString& button2, int defaultButton, int escapeButton,
             int autoPressed = -1);

/// Logs (and echoes when logging to file) the line of one message.
void outputMessage(const QString& kind, const QString& caption, const QString& text, const QString& buttonText);

} // namespace UserMessage

namespace Private {
/// Whether a box may be shown now on the calling thread (see above).
bool messageBoxAllowed();
/// messageBoxAllowed without the interactive flag.
bool guiThreadAvailable();
} // namespace Private

} // namespace Debug
