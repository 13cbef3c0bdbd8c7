#pragma once
// PropertyView::ParamControls: one editing row of a settings panel. The row
// builder looks at a parameter's type code and makes a row box of Qt widgets
// (a name label and the value widgets of the type) together with one controls
// object of the matching kind, which writes the parameter when the user edits
// a widget and keeps every widget in step with the parameter.
//
//   QWidget* row = PropertyView::ParamControls::buildControlsGeneric(box, &param, "Gain");
//
// Parameters may change on any thread: their change signals reach the
// controls through a Qt-event connection of the thread that built the row,
// and a change heard on another thread is posted to the row as a
// Property::ParamEvent, so widgets are touched on that thread only.
//
// Widget updates do not write back: programmatic moves of sliders and check
// boxes are made with their signals blocked, so an open panel never rounds a
// value to its slider's grid.
//
// Failures are programming errors (Debug::FatalProgramError "Fatal Error"):
// "Unrecognized parameter type", and "NULL pointer detected" for a null
// widget, event or signal sender.
//
// Ownership: the controls object and every widget are Qt children of the row
// box. The parameter is not owned and must outlive the row.

#include "posekit/foundation/Signal.h"

#include <QObject>
#include <QString>

#include <vector>

class QEvent;
class QWidget;

namespace Property {
class ParameterBase;
class ParamFloat;
} // namespace Property

namespace PropertyView {

class ParamControls : public QObject
{
  Q_OBJECT

public:
  /// Builds the row of the parameter, labelled name, as a child of parent;
  /// the row joins parent's layout when parent has one. Returns the row box.
  /// - requires: parent and param are not null.
  static QWidget* buildControlsGeneric(QWidget* parent, Property::ParameterBase* param,
                                       const QString& name);
  /// The same, labelled with the parameter's own name.
  static QWidget* buildControlsGeneric(QWidget* parent, Property::ParameterBase* param);

  /// Digits of an integer LCD for the range: the widest bound, and a place
  /// for the sign when the negative bound is the wider one.
  static int intDisplayDigits(int minimum, int maximum);
  /// Digits of a float LCD: the integer places and enough decimals to tell
  /// one slider step from the next.
  static int floatDisplayDigits(float minimum, float maximum, int steps);

  /// The row's name, shown in the label or check box.
  const QString& labelText() const { return _labelText; }
  Property::ParameterBase* parameter() const { return _parameter; }

  /// The Qt event of the changes posted from other threads.
  bool event(QEvent* e) override;

protected:
  ParamControls(QObject* box, Property::ParameterBase* param, const QString& name);

  /// Copies the parameter's value into every widget of the row.
  virtual void updateWidgetsFromValue() = 0;
  /// Re-applies enabled and visible state (and the kind's bounds) to every widget.
  virtual void updateWidgetsFromStatus() = 0;

  /// Enabled while the parameter is active and not read-only; visible while
  /// it is not hidden.
  void updateWidgetState(QWidget* w) const;
  /// Applies the state to a new widget of the row and puts it at the row's end.
  void placeWidget(QWidget* w) const;
  /// Adds a widget that follows the parameter's state but shows no value.
  void addLabel(QWidget* label);

private Q_SLOTS:
  void paramValueChanged(Property::ParameterBase* param);
  void paramStatusChanged(Property::ParameterBase* param);

private:
  void applyStatus();

  QString _labelText;
  Property::ParameterBase* const _parameter;
  std::vector<QWidget*> _labels;
  ov::pattern::signalslot::Slot<void(Property::ParameterBase*)> _valueSlot;
  ov::pattern::signalslot::Slot<void(Property::ParameterBase*)> _statusSlot;
};

/// The slider position of a float value on a slider of n positions: the value
/// mapped from [minimum, maximum] onto [0, n - 1], nearest with halves to
/// even; 0 when the bounds are equal.
int floatSliderPosition(float value, float minimum, float maximum, int n);
/// The value of a slider position, for a slider whose maximum is sliderMaximum.
float floatSliderValue(int position, float minimum, float maximum, int sliderMaximum);

} // namespace PropertyView
