#pragma once
// The seven kinds of editing rows (ParamControls.h), one per parameter type:
// the widgets each drives and the slots that write the parameter.
//
// Two ways of writing are used: the value setter forced (the check box, the
// combo box and the sliders: a read-only parameter takes the change, an
// inactive one refuses it with its warning), and the typed public `set` (the
// line edits and the setValue slots: refused by read-only and by inactive
// parameters, and recorded in the undo history).

#include "posekit/videodisplay/ParamControls.h"

#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLCDNumber;
class QLineEdit;
class QSlider;

namespace Property {
class ParamBool;
class ParamEnum;
class ParamFlags;
class ParamInt;
class ParamQString;
class ParamString;
} // namespace Property

namespace PropertyView {

class ParamBoolControls : public ParamControls
{
  Q_OBJECT
public:
  ParamBoolControls(QObject* box, Property::ParamBool* param, const QString& name);
  void addCheckBox(QCheckBox* box);

public Q_SLOTS:
  void setValue(bool value);

private Q_SLOTS:
  void updateParamFromButtonToggled(bool on);

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;

  Property::ParamBool* const _param;
  std::vector<QCheckBox*> _checkBoxes;
};

class ParamIntControls : public ParamControls
{
  Q_OBJECT
public:
  ParamIntControls(QObject* box, Property::ParamInt* param, const QString& name);
  void addSlider(QSlider* slider);
  void addLcd(QLCDNumber* lcd);

private Q_SLOTS:
  void updateParamFromSliderChange(int value);
  void setValue(int value);

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;

  Property::ParamInt* const _param;
  std::vector<QSlider*> _sliders;
  std::vector<QLCDNumber*> _lcds;
};

class ParamFloatControls : public ParamControls
{
  Q_OBJECT
public:
  ParamFloatControls(QObject* box, Property::ParamFloat* param, const QString& name);
  void addSlider(QSlider* slider);
  void addLcd(QLCDNumber* lcd);

private Q_SLOTS:
  /// Writes the sending slider's grid value, then moves the sliders up to it
  /// back to where the parameter's (possibly clamped) value lies.
  void sliderChanged(int slider_pos);

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;
  int positionOn(const QSlider& slider) const;

  Property::ParamFloat* const _param;
  std::vector<QSlider*> _sliders;
  std::vector<QLCDNumber*> _lcds;
};

class ParamEnumControls : public ParamControls
{
  Q_OBJECT
public:
  ParamEnumControls(QObject* box, Property::ParamEnum* param, const QString& name);
  void addComboBox(QComboBox* combo);

private Q_SLOTS:
  /// Selects the entry at the position, forced.
  void setParamEnumIndex(int index);
  /// Selects the entry at the position with the typed change.
  void setEnumIndex(int combo_id);

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;
  void fillEntries(QComboBox& combo) const;

  Property::ParamEnum* const _param;
  std::vector<QComboBox*> _comboBoxes;
};

class ParamFlagsControls : public ParamControls
{
  Q_OBJECT
public:
  ParamFlagsControls(QObject* box, Property::ParamFlags* param, const QString& name);
  /// The group's buttons are the entries' check boxes, their ids the entry indexes.
  void addButtonGroup(QWidget* frame, QButtonGroup* group);

private Q_SLOTS:
  /// Sets the entry's mask when it was not fully set, clears it otherwise.
  void buttonGroupChanged(int button_id);

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;

  Property::ParamFlags* const _param;
  std::vector<QWidget*> _frames;
  std::vector<QButtonGroup*> _groups;
};

class ParamStringControls : public ParamControls
{
  Q_OBJECT
public:
  ParamStringControls(QObject* box, Property::ParamString* param, const QString& name);
  /// Writes when editing finishes (focus lost or Return).
  void addLineEdit(QLineEdit* edit);

private Q_SLOTS:
  void updateParamFromTextChange(const QString& text);
  void updateParamFromLostFocus();

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;

  Property::ParamString* const _param;
  std::vector<QLineEdit*> _lineEdits;
};

class ParamQStringControls : public ParamControls
{
  Q_OBJECT
public:
  ParamQStringControls(QObject* box, Property::ParamQString* param, const QString& name);
  /// Writes when editing finishes (focus lost or Return).
  void addLineEdit(QLineEdit* edit);

private Q_SLOTS:
  void updateParamFromTextChange(const QString& text);
  void updateParamFromLostFocus();

private:
  void updateWidgetsFromValue() override;
  void updateWidgetsFromStatus() override;

  Property::ParamQString* const _param;
  std::vector<QLineEdit*> _lineEdits;
};

} // namespace PropertyView
