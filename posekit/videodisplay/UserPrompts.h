#pragma once
// The modal questions of the settings windows: the information box and the
// file dialogs. Each is shown only on the registered main thread of an
// interactive process with a QApplication (Debug::UserMessage); elsewhere the
// information box logs and returns its default button and a file dialog
// answers as cancelled (a null string).
//
// A program that must not block (the tests) installs a PromptSeam, which then
// answers every question in place of the windows.
//
// Threading: call from the GUI thread; installing a seam is not synchronised.

#include <QString>

class QWidget;

namespace Debug {

/// The box's answer: the number of the pressed button. Always logged as
/// "Information" with the title and the text.
int showInformation(QWidget* parent, const QString& title, const QString& text,
                    const QString& button0 = QString(), const QString& button1 = QString(),
                    const QString& button2 = QString(), int defaultButton = 0, int escapeButton = -1);

/// The chosen existing file, or a null string when cancelled. The dialog
/// object carries objectName.
QString askOpenFileName(QWidget* parent, const QString& objectName, const QString& caption,
                        const QString& directory, const QString& filter);
/// The chosen file to write, or a null string when cancelled.
QString askSaveFileName(QWidget* parent, const QString& objectName, const QString& caption,
                        const QString& directory, const QString& filter);

/// Answers the questions in place of the modal windows.
class PromptSeam
{
public:
  virtual ~PromptSeam() = default;
  virtual int information(QWidget* parent, const QString& title, const QString& text, int defaultButton) = 0;
  /// save tells a save dialog from an open dialog.
  virtual QString fileName(QWidget* parent, const QString& objectName, const QString& caption, bool save) = 0;
};

/// Installs the seam (not owned); null brings the windows back.
void installPromptSeam(PromptSeam* seam);

} // namespace Debug
