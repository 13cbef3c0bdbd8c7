#pragma once
// PropertyView::ControlPanelWidget: the generic settings window over a
// parameter tree. One editing row per parameter (ParamControls.h), top to
// bottom in the tree's order, in a group box that sits in a scroll area when
// asked, and an optional button row that loads, saves, resets and undoes the
// whole tree.
//
//   auto* panel = new PropertyView::ControlPanelWidget(&controller, nullptr, "", Qt::Dialog);
//
// Loading keeps what the user had: the tree's values are saved to a
// temporary file first, and a load that fails puts them back (falling back to
// the defaults only when they could not be saved or put back). Load, save and
// undo errors are shown in an information box and never leave the slots.
//
// Ownership: every child widget belongs to the panel. The tree is not owned
// and must outlive the panel. Lives on the GUI thread; the tree may change on
// any thread (the rows follow it).

#include <QWidget>

class QGroupBox;

namespace Property {
class ParameterParent;
}

namespace PropertyView {

class ControlPanelWidget : public QWidget
{
  Q_OBJECT

public:
  /// - requires: parameters is not null.
  explicit ControlPanelWidget(Property::ParameterParent* parameters, QWidget* parent = nullptr,
                              const char* name = nullptr, Qt::WindowFlags f = Qt::WindowFlags(),
                              bool showButtons = false, bool useScrollView = true);

  Property::ParameterParent* parameters() const { return _parameters; }
  /// The box that holds the rows.
  QGroupBox* rowsBox() const { return _rows; }
  /// The row of the buttons (empty without buttons).
  QWidget* buttonBox() const { return _buttons; }

protected Q_SLOTS:
  void loadConfigClicked();
  void saveConfigClicked();
  void defaultsClicked();
  void undoClicked();

private:
  Property::ParameterParent* const _parameters;
  QGroupBox* _rows = nullptr;
  QWidget* _buttons = nullptr;
};

} // namespace PropertyView
