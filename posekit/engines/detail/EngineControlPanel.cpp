#include "posekit/engines/detail/EngineControlPanel.h"

#include "posekit/videodisplay/ControlPanelWidget.h"

namespace ov::engine::detail {

EngineControlPanel::EngineControlPanel(Property::ParameterParent& tree, std::string title)
    : _tree(tree), _title(std::move(title))
{
}

EngineControlPanel::~EngineControlPanel() = default;

void EngineControlPanel::show(QWidget* parent, int flags)
{
  const auto window_flags = Qt::WindowFlags(flags);
  if (!_panel) {
    _panel = std::make_unique<PropertyView::ControlPanelWidget>(&_tree, parent, nullptr, window_flags);
    _panel->setWindowTitle(QString::fromStdString(_title));
  } else if (_panel->parentWidget() != parent) {
    _panel->setParent(parent, window_flags);
  }
  _panel->show();
  if (_panel->isMinimized())
    _panel->showNormal();
  _panel->raise();
  _panel->activateWindow();
}

void EngineControlPanel::close()
{
  if (!_panel)
    return;
  _panel->close();
  _panel.reset();
}

} // namespace ov::engine::detail
