#pragma once
// Stands in for the modal windows while a test runs: records every
// information box and file dialog and answers the dialogs with a set file
// name (a null string: cancelled).

#include "posekit/videodisplay/UserPrompts.h"

#include <QString>

#include <vector>

namespace panel_testing {

class PromptRecorder : public Debug::PromptSeam
{
public:
  struct Box
  {
    QString title;
    QString text;
  };
  struct Dialog
  {
    QString objectName;
    QString caption;
    bool save;
  };

  PromptRecorder() { Debug::installPromptSeam(this); }
  ~PromptRecorder() override { Debug::installPromptSeam(nullptr); }
  PromptRecorder(const PromptRecorder&) = delete;
  PromptRecorder& operator=(const PromptRecorder&) = delete;

  int information(QWidget*, const QString& title, const QString& text, int defaultButton) override
  {
    boxes.push_back({title, text});
    return defaultButton;
  }
  QString fileName(QWidget*, const QString& objectName, const QString& caption, bool save) override
  {
    dialogs.push_back({objectName, caption, save});
    return answer;
  }

  QString answer;
  std::vector<Box> boxes;
  std::vector<Dialog> dialogs;
};

} // namespace panel_testing
