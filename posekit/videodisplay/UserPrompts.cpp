/*
 * Routes information boxes and file name prompts either to real dialogs or to one installed
 * PromptSeam that answers in their place. Each prompt looks at the shared seam pointer when it is
 * called, so installing a seam affects later prompts only.
 */
#include "posekit/videodisplay/UserPrompts.h"

#include "posekit/diagnostics/UserMessage.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>

namespace Debug {

namespace {

PromptSeam* installedSeam = nullptr;

QString askFileName(QWidget* parent, const QString& objectName, const QString& caption,
                    const QString& directory, const QString& filter, bool save)
{
  if (installedSeam != nullptr)
    return installedSeam->fileName(parent, objectName, caption, save);
  // Checked only without a seam, which answers even where message boxes are not allowed. The empty
  // string returned here is the same as for a cancelled dialog, so callers cannot tell the two
  // apart.
  if (!Private::messageBoxAllowed())
    return QString();
  QFileDialog dialog(parent, caption, directory, filter);
  dialog.setObjectName(objectName);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted)
    return QString();
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

} // namespace

int showInformation(QWidget* parent, const QString& title, const QString& text, const QString& button0,
                    const QString& button1, const QString& button2, int defaultButton, int escapeButton)
{
  if (installedSeam == nullptr)
    return UserMessage::information(parent, title, text, button0, button1, button2, defaultButton,
                                    escapeButton);
  const int answer = installedSeam->information(parent, title, text, defaultButton);
  // Any answer other than 1 or 2 is logged with button0's text, and an empty text is logged as the
  // translated OK. The caller still gets the seam's number unchanged.
  const QString pressed = answer == 1 ? button1 : answer == 2 ? button2 : button0;
  UserMessage::outputMessage(QStringLiteral("Information"), title, text,
                             pressed.isEmpty() ? QCoreApplication::translate("QMessageBox", "OK") : pressed);
  return answer;
}

QString askOpenFileName(QWidget* parent, const QString& objectName, const QString& caption,
                        const QString& directory, const QString& filter)
{
  return askFileName(parent, objectName, caption, directory, filter, false);
}

QString askSaveFileName(QWidget* parent, const QString& objectName, const QString& caption,
                        const QString& directory, const QString& filter)
{
  return askFileName(parent, objectName, caption, directory, filter, true);
}

// Null brings the real dialogs back. The seam is not owned here and must stay alive until it is
// replaced.
void installPromptSeam(PromptSeam* seam) { installedSeam = seam; }

} // namespace Debug
