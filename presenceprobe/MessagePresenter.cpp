/*
 * Shows texts through one stateless presenter shared by the process. exec runs a nested event
 * loop, so ShowMessage returns only after the box closes.
 */
#include "presenceprobe/MessagePresenter.h"

#include <QMessageBox>

namespace presenceprobe {

namespace {

class MessageBoxPresenter final : public MessagePresenter
{
public:
  void ShowMessage(QWidget* owner, const QString& text) override
  {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Calibrix"), text, QMessageBox::Ok, owner);
    box.exec();
  }
};

} // namespace

MessagePresenter& messageBoxPresenter()
{
  static MessageBoxPresenter presenter;
  return presenter;
}

} // namespace presenceprobe
