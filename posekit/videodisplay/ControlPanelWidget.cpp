/*
 * Builds an editing window for any parameter tree and carries out the actions that concern the
 * tree as a whole. The constructor creates a row per parameter and, on request, buttons wired to
 * the load, save, defaults and undo slots. Those slots work on the tree alone and touch no row.
 * Loading is the one action with a way back: a Snapshot taken just before it is replayed if the
 * load throws.
 */
#include "posekit/videodisplay/ControlPanelWidget.h"

#include "posekit/diagnostics/ParameterError.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/videodisplay/ParamControls.h"
#include "posekit/videodisplay/UserPrompts.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace PropertyView {

namespace {

using LoadSaveError = Debug::Error<IO::AbstractSaveable>;

const QString kFilter = QStringLiteral("All files (*.*)");

QString errorText(const Debug::FatalProgramError& error) { return QString::fromStdString(error.messageText()); }

/// The tree's values, saved to a temporary file for the time a load runs.
class Snapshot
{
public:
  explicit Snapshot(Property::ParameterParent& tree)
  {
    // An invalid tree is not saved, nor is anything when the temporary directory could not be
    // made. _file then stays empty, which restore() reads as having no snapshot.
    if (!_dir.isValid() || tree.isInvalid())
      return;
    const QString file = _dir.filePath(QStringLiteral("values.cfg"));
    try {
      tree.save(file, false);
      // Set only after save() has returned, so a file left half written by a failed save is never
      // loaded back.
      _file = file;
    } catch (const LoadSaveError&) {
    }
  }

  /// Loads the values back; false when there are none or they do not load.
  bool restore(Property::ParameterParent& tree) const
  {
    if (_file.isEmpty())
      return false;
    try {
      tree.load(_file, false);
      return true;
    } catch (const LoadSaveError&) {
      return false;
    }
  }

private:
  // Removes the directory and the file in it when the Snapshot is destroyed, so the values last
  // only as long as the object does.
  QTemporaryDir _dir;
  QString _file;
};

} // namespace

ControlPanelWidget::ControlPanelWidget(Property::ParameterParent* parameters, QWidget* parent, const char* name,
                                       Qt::WindowFlags f, bool showButtons, bool useScrollView)
    : QWidget(parent, f), _parameters(parameters)
{
  DEBUG_PRECONDITION(parameters);
  setObjectName(QString::fromLatin1(name != nullptr ? name : ""));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  _rows = new QGroupBox(this);
  _rows->setObjectName(objectName());
  // Constructing the layout with the box installs it there, and the box owns it, so no pointer is
  // kept.
  new QVBoxLayout(_rows);
  for (int i = 0; i < parameters->parameterCount(); ++i)
    ParamControls::buildControlsGeneric(_rows, parameters->parameter(i),
                                        QString::fromStdString(parameters->parameterName(i)));
  // Must come before the width and height of the box are read below, which otherwise would not yet
  // reflect its rows.
  _rows->adjustSize();

  if (useScrollView) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(_rows);
    scroll->adjustSize();
    // Rows 300 pixels wide give the scroll area a minimum width of 320.
    scroll->setMinimumWidth(_rows->width() + 20);
    layout->addWidget(scroll);
  } else {
    layout->addWidget(_rows);
  }
  // Caps the panel relative to its rows: with rows 200 pixels high it cannot grow past 220.
  setMaximumHeight(_rows->height() + 20);

  // Created even without buttons, so that buttonBox() does not return null.
  _buttons = new QWidget(this);
  auto* buttonRow = new QHBoxLayout(_buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_buttons);
  if (showButtons) {
    const auto addButton = [&](const QString& text, void (ControlPanelWidget::*slot)()) {
      auto* button = new QPushButton(text, _buttons);
      buttonRow->addWidget(button);
      connect(button, &QPushButton::clicked, this, slot);
    };
    addButton(QStringLiteral("Load Config"), &ControlPanelWidget::loadConfigClicked);
    addButton(QStringLiteral("Save Config"), &ControlPanelWidget::saveConfigClicked);
    addButton(QStringLiteral("Use Defaults All"), &ControlPanelWidget::defaultsClicked);
    addButton(QStringLiteral("Undo All"), &ControlPanelWidget::undoClicked);
  }
}

void ControlPanelWidget::loadConfigClicked()
{
  const QString file = Debug::askOpenFileName(this, QStringLiteral("Load Configuration"),
                                              QStringLiteral("Choose a file to open"), QStringLiteral("."), kFilter);
  // Leaves before a snapshot is taken, so a null file name changes nothing.
  if (file.isNull())
    return;
  // Has to precede the load, which may overwrite values before it fails. It lives until the slot
  // returns, so it is still there for the catch block.
  const Snapshot before(*_parameters);
  try {
    _parameters->load(file, false);
  } catch (const LoadSaveError& error) {
    Debug::showInformation(this, QStringLiteral("Load Failed"), errorText(error));
    // A failed load leaves the tree invalid and may have applied part of the file.
    if (!before.restore(*_parameters))
      _parameters->useDefaults();
  }
}

void ControlPanelWidget::saveConfigClicked()
{
  const QString file = Debug::askSaveFileName(this, QStringLiteral("Save Configuration"),
                                              QStringLiteral("Choose a file to save"), QStringLiteral("."), kFilter);
  if (file.isNull())
    return;
  try {
    _parameters->save(file, false);
  } catch (const LoadSaveError& error) {
    Debug::showInformation(this, QStringLiteral("Save Failed"), errorText(error));
  }
}

void ControlPanelWidget::defaultsClicked() { _parameters->useDefaults(); }

void ControlPanelWidget::undoClicked()
{
  // Undo reports failure with ParameterError, not with the LoadSaveError the file operations
  // throw.
  try {
    _parameters->undoAll();
  } catch (const Property::ParameterError& error) {
    Debug::showInformation(this, tr("Control Panel"), QString::fromStdString(error.what()), QString(), QString(),
                           QString(), 0, -1);
  }
}

} // namespace PropertyView
