/*
 * Ties Qt widgets to typed parameters, with one class per parameter type. An add method places a
 * widget, stores it in a list and connects its user signal, if it has one, to a slot that writes
 * the parameter. In the other direction, updateWidgetsFromValue and updateWidgetsFromStatus push
 * the parameter's value and state to the stored widgets, so several widgets can show one
 * parameter. Signals that also fire on changes made by code, from check boxes and sliders, are
 * blocked during that push; otherwise showing a value would write it again.
 */
#include "posekit/videodisplay/ParamControlKinds.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFlags.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLCDNumber>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

namespace PropertyView {

namespace {

/// The line edit among edits that sent the current signal.
QLineEdit* sendingLineEdit(QObject* sender, const std::vector<QLineEdit*>& edits)
{
  // A null sender means the slot was not called through a signal, and this throws. A sender that
  // is not in the list gives null, on which the callers write nothing.
  if (sender == nullptr)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  for (QLineEdit* edit : edits) {
    if (edit == nullptr)
      throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
    if (edit == sender)
      return edit;
  }
  return nullptr;
}

void setText(const std::vector<QLineEdit*>& edits, const QString& text)
{
  for (QLineEdit* edit : edits)
    edit->setText(text);
}

} // namespace

// -- Bool

ParamBoolControls::ParamBoolControls(QObject* box, Property::ParamBool* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamBoolControls::addCheckBox(QCheckBox* box)
{
  placeWidget(box);
  _checkBoxes.push_back(box);
  // toggled also fires when code calls setChecked, which is why updateWidgetsFromValue blocks the
  // box's signals.
  connect(box, &QCheckBox::toggled, this, &ParamBoolControls::updateParamFromButtonToggled);
}

void ParamBoolControls::setValue(bool value) { _param->set(value); }

void ParamBoolControls::updateParamFromButtonToggled(bool on) { _param->set(on, true, true); }

void ParamBoolControls::updateWidgetsFromValue()
{
  const bool value = _param->value();
  for (QCheckBox* box : _checkBoxes) {
    const QSignalBlocker blocker(box);
    box->setChecked(value);
  }
}

void ParamBoolControls::updateWidgetsFromStatus()
{
  for (QCheckBox* box : _checkBoxes)
    updateWidgetState(box);
}

// -- Int

ParamIntControls::ParamIntControls(QObject* box, Property::ParamInt* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamIntControls::addSlider(QSlider* slider)
{
  placeWidget(slider);
  // A read-only parameter shows no slider; its value can still be seen on an LCD.
  if (_param->isReadOnly())
    slider->hide();
  _sliders.push_back(slider);
  connect(slider, &QSlider::valueChanged, this, &ParamIntControls::updateParamFromSliderChange);
}

void ParamIntControls::addLcd(QLCDNumber* lcd)
{
  placeWidget(lcd);
  _lcds.push_back(lcd);
}

void ParamIntControls::updateParamFromSliderChange(int value) { _param->set(value, true, true); }

void ParamIntControls::setValue(int value) { _param->set(value); }

void ParamIntControls::updateWidgetsFromValue()
{
  const int value = _param->value();
  for (QSlider* slider : _sliders) {
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
  }
  for (QLCDNumber* lcd : _lcds)
    lcd->display(value);
}

void ParamIntControls::updateWidgetsFromStatus()
{
  for (QSlider* slider : _sliders) {
    // Narrowing the range can move the slider: at 50, a new maximum of 30 pulls it to 30 and emits
    // valueChanged. Unblocked, a mere change of limits would be written to the parameter as a
    // user's edit.
    const QSignalBlocker blocker(slider);
    slider->setMinimum(_param->minimum());
    slider->setMaximum(_param->maximum());
    slider->setTickInterval(slider->singleStep());
    updateWidgetState(slider);
    // Placed after updateWidgetState so that this decides the visibility: the slider shows only if
    // the parameter is neither read-only nor hidden.
    slider->setVisible(!_param->isReadOnly() && !_param->isHidden());
  }
  for (QLCDNumber* lcd : _lcds)
    updateWidgetState(lcd);
}

// -- Float

ParamFloatControls::ParamFloatControls(QObject* box, Property::ParamFloat* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamFloatControls::addSlider(QSlider* slider)
{
  placeWidget(slider);
  if (_param->isReadOnly())
    slider->hide();
  _sliders.push_back(slider);
  connect(slider, &QSlider::valueChanged, this, &ParamFloatControls::sliderChanged);
}

void ParamFloatControls::addLcd(QLCDNumber* lcd)
{
  placeWidget(lcd);
  _lcds.push_back(lcd);
}

int ParamFloatControls::positionOn(const QSlider& slider) const
{
  // A slider whose maximum is 99 passes 100 as the last argument.
  return floatSliderPosition(_param->value(), _param->minimum(), _param->maximum(), slider.maximum() + 1);
}

void ParamFloatControls::sliderChanged(int)
{
  // The sender identifies which slider moved, as each may have its own range. In a direct call it
  // is null, so nothing is written and the sliders are only repositioned.
  QObject* from = sender();
  for (QSlider* slider : _sliders) {
    if (slider == from)
      _param->set(floatSliderValue(slider->value(), _param->minimum(), _param->maximum(), slider->maximum()),
                  true, true);
    // Comes after the write, so the moved slider settles where the stored value lies, which may
    // not be where it was dropped. Without the blocker, this setValue could call the slot again
    // from within itself.
    const QSignalBlocker blocker(slider);
    slider->setValue(positionOn(*slider));
    if (slider == from)
      break;
  }
}

void ParamFloatControls::updateWidgetsFromValue()
{
  for (QSlider* slider : _sliders) {
    const QSignalBlocker blocker(slider);
    slider->setValue(positionOn(*slider));
  }
  const double value = static_cast<double>(_param->value());
  for (QLCDNumber* lcd : _lcds)
    lcd->display(value);
}

void ParamFloatControls::updateWidgetsFromStatus()
{
  for (QSlider* slider : _sliders) {
    slider->setTickInterval(slider->singleStep());
    updateWidgetState(slider);
    slider->setVisible(!_param->isReadOnly() && !_param->isHidden());
  }
  for (QLCDNumber* lcd : _lcds)
    updateWidgetState(lcd);
}

// -- Enum

ParamEnumControls::ParamEnumControls(QObject* box, Property::ParamEnum* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamEnumControls::addComboBox(QComboBox* combo)
{
  combo->setEditable(false);
  fillEntries(*combo);
  combo->setCurrentIndex(static_cast<int>(_param->selectedIndex()));
  placeWidget(combo);
  _comboBoxes.push_back(combo);
  // activated fires only for a choice made by the user, so selecting an entry from code needs no
  // blocker.
  connect(combo, QOverload<int>::of(&QComboBox::activated), this, &ParamEnumControls::setParamEnumIndex);
}

void ParamEnumControls::fillEntries(QComboBox& combo) const
{
  QStringList names;
  {
    // Held only while the names are copied; it is released before the combo is touched.
    ov::thread::Lock lock(&_param->mutex());
    for (const Property::ParamEnum::Entry& entry : _param->entries())
      names << QString::fromStdString(entry.name);
  }
  QStringList shown;
  for (int i = 0; i < combo.count(); ++i)
    shown << combo.itemText(i);
  // clear() also loses the current selection, so an unchanged list is left alone. After a refill
  // the caller has to set the index again, as both callers do.
  if (shown == names)
    return;
  combo.clear();
  combo.addItems(names);
}

void ParamEnumControls::setParamEnumIndex(int index)
{
  // A combo without a selection reports -1, which would turn into a huge index in the cast below.
  if (index < 0)
    return;
  // The parameter stores the entry's value and not its position: with entries valued 10 and 20,
  // index 1 sets 20.
  _param->set(_param->entryValue(static_cast<std::size_t>(index)), true, true);
}

void ParamEnumControls::setEnumIndex(int combo_id)
{
  if (combo_id < 0)
    return;
  _param->set(_param->entryValue(static_cast<std::size_t>(combo_id)));
}

void ParamEnumControls::updateWidgetsFromValue()
{
  const int selected = static_cast<int>(_param->selectedIndex());
  for (QComboBox* combo : _comboBoxes) {
    // An enumeration's changed signal also tells of a new entry list.
    fillEntries(*combo);
    combo->setCurrentIndex(selected);
  }
}

void ParamEnumControls::updateWidgetsFromStatus()
{
  for (QComboBox* combo : _comboBoxes)
    updateWidgetState(combo);
}

// -- Flags

ParamFlagsControls::ParamFlagsControls(QObject* box, Property::ParamFlags* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamFlagsControls::addButtonGroup(QWidget* frame, QButtonGroup* group)
{
  placeWidget(frame);
  _frames.push_back(frame);
  _groups.push_back(group);
  // idClicked comes from clicks only, so setChecked in updateWidgetsFromValue does not return
  // here.
  connect(group, &QButtonGroup::idClicked, this, &ParamFlagsControls::buttonGroupChanged);
}

void ParamFlagsControls::buttonGroupChanged(int button_id)
{
  // Button ids serve as flag indices, so they must be assigned from 0. Qt gives negative ids to
  // buttons added without one, and those are ignored.
  if (button_id < 0)
    return;
  const auto index = static_cast<std::size_t>(button_id);
  // The tree's lock first, then the parameter's, as every change takes them.
  Property::ParameterParent* tree = _param->parent();
  ov::thread::Lock treeLock(tree != nullptr ? &tree->mutex() : nullptr);
  ov::thread::Lock paramLock(&_param->mutex());
  // The flag is read and inverted while both locks are held, so no change made under the same
  // locks can slip in between.
  _param->setFlag(index, !_param->isFlagSet(index));
}

void ParamFlagsControls::updateWidgetsFromValue()
{
  for (QButtonGroup* group : _groups)
    for (QAbstractButton* button : group->buttons()) {
      const int id = group->id(button);
      // An id outside the current entries is skipped, since it names no flag to read.
      if (id >= 0 && static_cast<std::size_t>(id) < _param->entryCount())
        button->setChecked(_param->isFlagSet(static_cast<std::size_t>(id)));
    }
}

void ParamFlagsControls::updateWidgetsFromStatus()
{
  // The state is set on the frame alone: Qt passes disabling and hiding on to the buttons inside
  // it.
  for (QWidget* frame : _frames)
    updateWidgetState(frame);
}

// -- String

ParamStringControls::ParamStringControls(QObject* box, Property::ParamString* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

void ParamStringControls::addLineEdit(QLineEdit* edit)
{
  placeWidget(edit);
  _lineEdits.push_back(edit);
  // editingFinished comes on Return as well as on loss of focus, so a text is written once it is
  // complete and not at each key.
  connect(edit, &QLineEdit::editingFinished, this, &ParamStringControls::updateParamFromLostFocus);
}

void ParamStringControls::updateParamFromTextChange(const QString& text) { _param->set(text.toStdString()); }

void ParamStringControls::updateParamFromLostFocus()
{
  // Only the edit that was finished is read, as the others may still show the older text.
  if (QLineEdit* edit = sendingLineEdit(sender(), _lineEdits))
    _param->set(edit->text().toStdString());
}

void ParamStringControls::updateWidgetsFromValue()
{
  // setText does not emit editingFinished, so showing the value does not write it back.
  // fromStdString reads UTF-8, which is what toStdString wrote, so non-ASCII text survives the
  // round trip.
  setText(_lineEdits, QString::fromStdString(_param->value()));
}

void ParamStringControls::updateWidgetsFromStatus()
{
  for (QLineEdit* edit : _lineEdits)
    updateWidgetState(edit);
}

// -- QString

ParamQStringControls::ParamQStringControls(QObject* box, Property::ParamQString* param, const QString& name)
    : ParamControls(box, param, name), _param(param)
{
}

// Works as in ParamStringControls, except that the text goes to and from the parameter as a
// QString without conversion.
void ParamQStringControls::addLineEdit(QLineEdit* edit)
{
  placeWidget(edit);
  _lineEdits.push_back(edit);
  connect(edit, &QLineEdit::editingFinished, this, &ParamQStringControls::updateParamFromLostFocus);
}

void ParamQStringControls::updateParamFromTextChange(const QString& text) { _param->set(text); }

void ParamQStringControls::updateParamFromLostFocus()
{
  if (QLineEdit* edit = sendingLineEdit(sender(), _lineEdits))
    _param->set(edit->text());
}

void ParamQStringControls::updateWidgetsFromValue() { setText(_lineEdits, _param->value()); }

void ParamQStringControls::updateWidgetsFromStatus()
{
  for (QLineEdit* edit : _lineEdits)
    updateWidgetState(edit);
}

} // namespace PropertyView
