#pragma once
// The skinned dialog base of the mode dialog and the wizards: a frameless
// window painted entirely from skin pictures, whose colour-key (magenta)
// pixels are masked out, relabelled from the language table under its
// template id, and told of language and resource changes.
//
// Escape never closes it. Modal runs go through DoModal, which runs its own
// event loop until done(): hiding the dialog meanwhile (as the wizard does
// while the test pattern shows) does not end the run.
//
// Bound to the user-interface thread.

#include <QColor>
#include <QDialog>
#include <QPoint>

class QImage;
class QKeyEvent;
class QMouseEvent;

namespace presenceprobe {

/// Pixels of this colour in the skin are transparent.
inline const QColor kColourKey(255, 0, 255);

class CDialogBase : public QDialog
{
  Q_OBJECT

public:
  /// templateId is also the id under which the language table's texts apply.
  explicit CDialogBase(int templateId, QWidget* parent = nullptr);
  ~CDialogBase() override;

  int TemplateId() const;

  /// Initialises the dialog (once), shows it application-modal and returns
  /// done()'s result once the dialog ends.
  int DoModal();
  /// Runs the initialisation unless it ran already; showing the dialog runs it too.
  void EnsureInitialised();
  bool IsInitialised() const;

  /// Whether a caption drag moves the window (by the window system or by hand).
  bool IsCaptionDragging() const;

protected:
  /// Applies the language texts, registers the window, then OnInitDone. Subclasses
  /// that override it call the base first.
  virtual void OnInitDialog();
  /// The hook at the end of the initialisation.
  virtual void OnInitDone() {}
  virtual int OnResourceChanged() { return 0; }
  virtual int OnLanguageChanged() { return 0; }

  /// Masks out the colour-key pixels of skin drawn over the whole window.
  void ApplyColourKey(const QImage& skin);
  /// Starts moving the window with the pointer pressed at point (a press in
  /// the caption band, in window coordinates).
  void BeginCaptionDrag(const QPoint& point);

  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  int templateId_;
  bool initialised_ = false;
  bool manualDrag_ = false;
  bool systemDrag_ = false;
  QPoint dragOffset_;
};

} // namespace presenceprobe
