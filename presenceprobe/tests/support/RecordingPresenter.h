#pragma once
// A message presenter for the dialog tests: it records each message and its
// owner instead of showing a box.

#include "presenceprobe/MessagePresenter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace presenceprobe_testing {

class RecordingPresenter : public presenceprobe::MessagePresenter
{
public:
  struct Message
  {
    QPointer<QWidget> owner;
    bool owned;
    QString text;
  };
  std::vector<Message> messages;

  void ShowMessage(QWidget* owner, const QString& text) override
  {
    messages.push_back({owner, owner != nullptr, text});
  }
};

} // namespace presenceprobe_testing
