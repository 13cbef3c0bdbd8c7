#pragma once
// The text pane of the skinned dialogs: a word-wrapped text over a part of
// the dialog background, with a small scroll bar (two arrow buttons and a
// thumb) when the text is taller than the pane.
//
// The scroll offset is 0 or negative (pixels the text is moved up). A click
// on an arrow moves it by the integer part of 14 * sy for a current language
// of 0x804 and of 16 * sy otherwise, and never beyond the text's first or
// last line.
//
// Bound to the user-interface thread.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace presenceprobe {

class CTextWindow : public QWidget
{
  Q_OBJECT

public:
  /// A visible child of parent carrying controlId as its "id".
  CTextWindow(int controlId, QWidget* parent);

  /// A different text replaces the old one and scrolls to the top; the same
  /// text keeps the offset.
  void SetText(const QString& text);
  QString Text() const;

  void SetTextColour(const QColor& colour);
  QColor TextColour() const;
  /// The part of skin picture 6035 (its own pixels) stretched over the pane.
  void SetBackgroundSource(const QRect& source);
  QRect BackgroundSource() const;

  int ScrollOffset() const;
  /// The text's height as drawn (with the scroll bar's width taken off when
  /// it shows).
  int TextHeight() const;
  bool HasScrollBar() const;
  /// The scroll step of the current language.
  int ScrollStep() const;
  QRect UpArrowRect() const;
  QRect DownArrowRect() const;
  bool IsUpArrowHovered() const;
  bool IsDownArrowHovered() const;
  /// The font the text is drawn in.
  QFont PaneFont() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  struct Layout
  {
    bool scrollBar = false;
    int textHeight = 0;
    QRect textRect;
  };
  Layout layOut() const;
  int scrollBarWidth() const;
  int arrowHeight() const;
  /// The arrows' hover flags for the pointer at point.
  void followPointer(const QPoint& point);

  QString text_;
  QColor colour_{203, 201, 202};
  QRect source_;
  int offset_ = 0;
  bool upHover_ = false;
  bool downHover_ = false;
};

} // namespace presenceprobe
