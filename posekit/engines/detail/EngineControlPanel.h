#pragma once
// ov::engine::detail::EngineControlPanel: the control panel window of an
// engine's settings tree, shared by the engines' controls: made on first
// use over the tree with its title, moved under a new parent when asked,
// shown, restored when minimised and raised; closed and deleted on demand.
//
// Threading: the caller holds the tree's lock and runs on the GUI thread.

#include <memory>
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
  ~EngineControlPanel();

  /// flags are the window's Qt::WindowFlags.
  void show(QWidget* parent, int flags);
  void close();
  /// The panel, or null before the first show and after close.
  PropertyView::ControlPanelWidget* widget() const { return _panel.get(); }

private:
  Property::ParameterParent& _tree;
  const std::string _title;
  std::unique_ptr<PropertyView::ControlPanelWidget> _panel;
};

} // namespace ov::engine::detail
