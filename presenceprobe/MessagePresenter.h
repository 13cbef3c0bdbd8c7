#pragma once
// Message boxes of the tuning dialogs: a text with an OK button, titled
// "Calibrix". Tests replace the presenter to see what would be shown.
//
// Bound to the user-interface thread.

#include <QString>

class QWidget;

namespace presenceprobe {

class MessagePresenter
{
public:
  virtual ~MessagePresenter() = default;
  /// Shows text modally, owned by owner (none: a box of its own), until the
  /// user confirms it.
  virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
};

/// The presenter of QMessageBox; lives as long as the process.
MessagePresenter& messageBoxPresenter();

} // namespace presenceprobe
