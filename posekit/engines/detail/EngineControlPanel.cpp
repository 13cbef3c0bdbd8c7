/*
 * Keeps at most one settings window, which show makes and close or the destructor deletes, and
 * tracks it through a QPointer that turns null whoever deletes the widget, so the next show makes
 * a new one.
 */
#include "posekit/engines/detail/EngineControlPanel.h"

#include "posekit/videodisplay/ControlPanelWidget.h"

namespace ov::engine::detail {

EngineControlPanel::EngineControlPanel(Property::ParameterParent& tree, std::string title)
    : _tree(tree), _title(std::move(title))
{
}

EngineControlPanel::~EngineControlPanel()
{
  delete _panel.data();
}

void EngineControlPanel::show(QWidget* parent, int flags)
{
  const auto window_flags = Qt::WindowFlags(flags);
  if (!_panel) {
    _panel = new PropertyView::ControlPanelWidget(&_tree, parent, "", window_flags);
    _panel->setWindowTitle(QString::fromStdString(_title));
  } else if (_panel->parentWidget() != parent) {
    // setParent without flags would reset the window flags, so the current ones are passed again.
    // It also hides the widget, hence the show below.
    _panel->setParent(parent, _panel->windowFlags());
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
  delete _panel.data();
}

PropertyView::ControlPanelWidget* EngineControlPanel::widget() const
{
  return _panel.data();
}

} // namespace ov::engine::detail
