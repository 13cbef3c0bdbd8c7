#pragma once
// ov::engine::detail::EngineControlPanel: the one control panel of an engine's settings
// tree (a PropertyView::ControlPanelWidget over the tree, with its window title), made on
// first show and deleted on close. Both engines' trees keep one.
//
// The panel shows the rows the tree listed when it was made: a tree that rebuilds its list
// closes the panel first.
//
// Ownership: the holder owns the panel; a parent widget that deletes it first leaves the
// holder empty. The tree is not owned and must outlive the holder. GUI thread only.

#include <QPointer>

#include <string>

class QWidget;

namespace Property {
class ParameterParent;
}
namespace PropertyView {
class ControlPanelWidget;
}

namespace ov::engine::detail {

class EngineControlPanel
{
public:
  EngineControlPanel(Property::ParameterParent& tree, std::string title);
  EngineControlPanel(const EngineControlPanel&) = delete;
  EngineControlPanel& operator=(const EngineControlPanel&) = delete;
  /// Deletes the panel.
  ~EngineControlPanel();

  /// Makes the panel on first use (under the parent, with the window flags), moves it
  /// under a parent other than its own, shows it, restores it when minimised and brings it
  /// to the front.
  void show(QWidget* parent, int flags);
  /// Closes and deletes the panel; nothing without one.
  void close();
  /// The panel, or null.
  PropertyView::ControlPanelWidget* widget() const;

private:
  Property::ParameterParent& _tree;
  const std::string _title;
  QPointer<PropertyView::ControlPanelWidget> _panel;
};

} // namespace ov::engine::detail
