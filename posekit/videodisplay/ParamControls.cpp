/*
 * Turns a parameter's type code into a row box of widgets with a controls object, and carries
 * later parameter changes back to those widgets. buildControlsGeneric checks the code, makes the
 * box and hands each widget to the controls object, whose base constructor has by then connected
 * the parameter's two signals. A change heard on the row's thread goes straight to the update
 * virtuals; one heard elsewhere is posted and reaches the same virtuals through event().
 */
#include "posekit/videodisplay/ParamControls.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamEvent.h"
#include "posekit/diagnostics/ParamFlags.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/QEventConnection.h"
#include "posekit/videodisplay/ParamControlKinds.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace PropertyView {

namespace {

enum : int {
  kFloat = 1,
  kInt = 2,
  kBool = 3,
  kString = 4,
  kEnum = 5,
  kFlags = 6,
  kQString = 8,
};

QSlider* newSlider(QWidget* box)
{
  auto* slider = new QSlider(Qt::Horizontal, box);
  // Without tracking, valueChanged comes when the user lets go of the handle, not throughout the
  // drag, so one drag makes one change.
  slider->setTracking(false);
  slider->setTickPosition(QSlider::NoTicks);
  slider->setMinimumWidth(50);
  return slider;
}

QLCDNumber* newLcd(QWidget* box, int digits)
{
  auto* lcd = new QLCDNumber(digits, box);
  lcd->setSegmentStyle(QLCDNumber::Flat);
  return lcd;
}

void buildInt(QWidget* box, ParamIntControls* controls, Property::ParamInt& param)
{
  const int minimum = param.minimum();
  const int maximum = param.maximum();
  // Taken in 64 bits because the difference of two int bounds can exceed int.
  const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
  int steps = param.steps();
  if (steps == 0 || span == 0)
    steps = 1;
  // A page is the number of values per step: 0 to 100 in 10 steps gives 101 / 10 = 10. Zero steps
  // count as one, so a page then spans the range, and results below 2 become 1.
  std::int64_t pageStep = (span + 1) / steps;
  if (pageStep < 2)
    pageStep = 1;
  QSlider* slider = newSlider(box);
  slider->setMinimum(minimum);
  slider->setMaximum(maximum);
  slider->setPageStep(static_cast<int>(std::min<std::int64_t>(pageStep, INT32_MAX)));
  slider->setTickInterval(slider->singleStep());
  slider->setValue(param.value());
  controls->addSlider(slider);
  QLCDNumber* lcd = newLcd(box, ParamControls::intDisplayDigits(minimum, maximum));
  lcd->display(param.value());
  controls->addLcd(lcd);
}

void buildFloat(QWidget* box, ParamFloatControls* controls, Property::ParamFloat& param)
{
  const int n = param.steps();
  QSlider* slider = newSlider(box);
  slider->setMinimum(0);
  slider->setMaximum(n - 1);
  slider->setPageStep(n / 20 < 2 ? 1 : n / 20);
  slider->setValue(floatSliderPosition(param.value(), param.minimum(), param.maximum(), n));
  controls->addSlider(slider);
  QLCDNumber* lcd =
      newLcd(box, ParamControls::floatDisplayDigits(param.minimum(), param.maximum(), n));
  lcd->display(static_cast<double>(param.value()));
  controls->addLcd(lcd);
}

void buildFlags(QWidget* box, ParamFlagsControls* controls, Property::ParamFlags& param)
{
  const int count = static_cast<int>(param.entryCount());
  // Lays the boxes out nearly square, filled column by column. For 7 entries the root, about 2.6,
  // is cut to 2 columns and (7 + 1) / 2 gives 4 rows, so entry 5 lands in row 1, column 1.
  const int strips = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(count))));
  const int rows = std::max(1, (count + strips - 1) / strips);
  auto* frame = new QGroupBox(box);
  auto* grid = new QGridLayout(frame);
  auto* group = new QButtonGroup(frame);
  // A button group is exclusive by default, which would let only one flag be checked at a time.
  group->setExclusive(false);
  for (int i = 0; i < count; ++i) {
    auto* check = new QCheckBox(QString::fromStdString(param.entryName(static_cast<std::size_t>(i))), frame);
    check->setChecked(param.isFlagSet(static_cast<std::size_t>(i)));
    grid->addWidget(check, i % rows, i / rows);
    group->addButton(check, i);
  }
  controls->addButtonGroup(frame, group);
}

} // namespace

ParamControls::ParamControls(QObject* box, Property::ParameterBase* param, const QString& name)
    : QObject(box), _labelText(name), _parameter(param), _valueSlot(this, &ParamControls::paramValueChanged),
      _statusSlot(this, &ParamControls::paramStatusChanged)
{
  DEBUG_PRECONDITION(param);
  const Pattern::QEventConnection connection;
  param->changed().connect(_valueSlot, connection);
  param->stateChanged().connect(_statusSlot, connection);
}

QWidget* ParamControls::buildControlsGeneric(QWidget* parent, Property::ParameterBase* param)
{
  DEBUG_PRECONDITION(param);
  return buildControlsGeneric(parent, param, QString::fromStdString(param->name()));
}

QWidget* ParamControls::buildControlsGeneric(QWidget* parent, Property::ParameterBase* param,
                                             const QString& name)
{
  DEBUG_PRECONDITION(parent);
  DEBUG_PRECONDITION(param);
  const int type = param->type();
  // The code is checked before anything is created, so an unrecognized type throws without leaving
  // an empty box in the parent's layout.
  switch (type) {
  case kFloat:
  case kInt:
  case kBool:
  case kString:
  case kEnum:
  case kFlags:
  case kQString:
    break;
  default:
    throw Debug::FatalProgramError("Fatal Error", "Unrecognized parameter type", DEBUG_CODE_LOCATION);
  }

  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  if (parent->layout() != nullptr)
    parent->layout()->addWidget(box);

  // Must run before the value widgets are added, so that the name comes first in the row. It
  // returns the same pointer it was given, which makes the static_casts back to the concrete kind
  // valid.
  const auto addLabelTo = [&](ParamControls* controls) {
    auto* label = new QLabel(name, box);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addLabel(label);
    return controls;
  };

  switch (type) {
  case kFloat: {
    auto& p = dynamic_cast<Property::ParamFloat&>(*param);
    buildFloat(box, static_cast<ParamFloatControls*>(addLabelTo(new ParamFloatControls(box, &p, name))), p);
    break;
  }
  case kInt: {
    auto& p = dynamic_cast<Property::ParamInt&>(*param);
    buildInt(box, static_cast<ParamIntControls*>(addLabelTo(new ParamIntControls(box, &p, name))), p);
    break;
  }
  case kBool: {
    auto& p = dynamic_cast<Property::ParamBool&>(*param);
    auto* controls = new ParamBoolControls(box, &p, name);
    auto* check = new QCheckBox(name, box);
    check->setChecked(p.value());
    controls->addCheckBox(check);
    break;
  }
  case kString: {
    auto& p = dynamic_cast<Property::ParamString&>(*param);
    auto* controls = static_cast<ParamStringControls*>(addLabelTo(new ParamStringControls(box, &p, name)));
    auto* edit = new QLineEdit(QString::fromStdString(p.value()), box);
    controls->addLineEdit(edit);
    break;
  }
  case kEnum: {
    auto& p = dynamic_cast<Property::ParamEnum&>(*param);
    auto* controls = static_cast<ParamEnumControls*>(addLabelTo(new ParamEnumControls(box, &p, name)));
    controls->addComboBox(new QComboBox(box));
    break;
  }
  case kFlags: {
    auto& p = dynamic_cast<Property::ParamFlags&>(*param);
    buildFlags(box, static_cast<ParamFlagsControls*>(addLabelTo(new ParamFlagsControls(box, &p, name))), p);
    break;
  }
  case kQString: {
    auto& p = dynamic_cast<Property::ParamQString&>(*param);
    auto* controls = static_cast<ParamQStringControls*>(addLabelTo(new ParamQStringControls(box, &p, name)));
    controls->addLineEdit(new QLineEdit(p.value(), box));
    break;
  }
  default:
    break;
  }
  return box;
}

int ParamControls::intDisplayDigits(int minimum, int maximum)
{
  const double lo = std::fabs(static_cast<double>(minimum));
  const double hi = std::fabs(static_cast<double>(maximum));
  // Rounding log10(n + 1) up counts the decimal digits of n: 99 gives 2, 100 gives 3, and 0 is
  // raised to 1.
  int digits = std::max(1, static_cast<int>(std::ceil(std::log10(std::max(lo, hi) + 1.0))));
  // The sign gets its own place when the negative bound is of at least the same magnitude: -100 to
  // 100 gives 3 + 1 = 4, while -5 to 100 stays at 3.
  if (std::floor(std::log10(lo + 1.0)) >= std::floor(std::log10(hi + 1.0)) && minimum < 0)
    ++digits;
  return digits;
}

int ParamControls::floatDisplayDigits(float minimum, float maximum, int steps)
{
  const double range = static_cast<double>(maximum) - static_cast<double>(minimum);
  if (!(range > 0.0))
    return 1;
  const double lowAbs = std::fabs(static_cast<double>(minimum));
  const double hiC = std::ceil(std::max(1.0, std::fabs(static_cast<double>(maximum))));
  const double loC = std::ceil(std::max(1.0, lowAbs));
  const int integerDigits = std::max(1, static_cast<int>(std::ceil(std::log10(std::max(hiC, loC) + 1.0))));
  double step = range / static_cast<double>(std::max(steps, 1));
  // A lower bound closer to zero than one step needs more decimals: for 0.002 to 1 in 10 steps,
  // the step drops from about 0.1 to 0.002 and the decimals rise from 3 to 4.
  if (lowAbs > 0.0 && lowAbs < 1.0 && step > lowAbs)
    step = lowAbs;
  // For -1 to 1 in 100 steps, the step is 0.02 and its log10, about -1.7, gives 2 + 1 = 3
  // decimals; one integer digit and the sign bring the result to 5.
  const int decimals = step < 1.0 ? static_cast<int>(std::ceil(std::fabs(std::log10(step)))) + 1 : 0;
  int digits = std::max(1, integerDigits + decimals);
  if (std::floor(std::log10(loC + 1.0)) >= std::floor(std::log10(hiC + 1.0)) && minimum < 0.0f)
    ++digits;
  return digits;
}

// Qt delivers the posted event on the row's thread, where the same updates run as for a direct
// change. They are passed no value and read the parameter when they run, so queued events show its
// latest state, not the one at posting time.
bool ParamControls::event(QEvent* e)
{
  if (e == nullptr)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  if (e->type() != Property::ParamEvent::kType)
    return false;
  switch (static_cast<Property::ParamEvent*>(e)->kind()) {
  case Property::ParamEvent::ValueChanged:
    updateWidgetsFromValue();
    break;
  case Property::ParamEvent::StateChanged:
    applyStatus();
    break;
  default:
    break;
  }
  return true;
}

void ParamControls::updateWidgetState(QWidget* w) const
{
  if (w == nullptr)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  w->setEnabled(_parameter->isActive() && !_parameter->isReadOnly());
  w->setVisible(!_parameter->isHidden());
}

void ParamControls::placeWidget(QWidget* w) const
{
  updateWidgetState(w);
  if (QLayout* layout = w->parentWidget() ? w->parentWidget()->layout() : nullptr)
    layout->addWidget(w);
}

void ParamControls::addLabel(QWidget* label)
{
  placeWidget(label);
  _labels.push_back(label);
}

void ParamControls::applyStatus()
{
  for (QWidget* label : _labels)
    updateWidgetState(label);
  // Bounds go before the value because a Qt slider clamps its value to its current range; in the
  // other order, a value beyond the old bounds would be cut.
  updateWidgetsFromStatus();
  updateWidgetsFromValue();
}

// On the row's own thread the widgets are updated before the signal returns. Elsewhere postEvent
// queues the change and takes ownership of the new event, so it is not deleted here.
void ParamControls::paramValueChanged(Property::ParameterBase* param)
{
  if (QThread::currentThread() == thread())
    updateWidgetsFromValue();
  else
    QCoreApplication::postEvent(this, new Property::ParamEvent(Property::ParamEvent::ValueChanged, param));
}

void ParamControls::paramStatusChanged(Property::ParameterBase* param)
{
  if (QThread::currentThread() == thread())
    applyStatus();
  else
    QCoreApplication::postEvent(this, new Property::ParamEvent(Property::ParamEvent::StateChanged, param));
}

int floatSliderPosition(float value, float minimum, float maximum, int n)
{
  if (maximum == minimum)
    return 0;
  // For example, 0.5 in 0 to 1 with n = 6 gives 0.5 * 5 / 1 = 2.5, which rounds to position 2.
  const float x = static_cast<float>((static_cast<double>(value) - minimum) *
                                     static_cast<double>(static_cast<float>(n - 1)) /
                                     (static_cast<double>(maximum) - minimum));
  if (std::isnan(x))
    return 0;
  // nearbyint rounds halves to the even neighbour.
  const float rounded = std::nearbyint(x);
  const float limit = static_cast<float>(std::max(n - 1, 0));
  // Clamped before the cast, because converting a float outside int's range is undefined. Values
  // beyond the bounds land on the first or last position.
  return static_cast<int>(std::clamp(rounded, 0.0f, limit));
}

// Takes the slider's maximum, n - 1, not the position count n. Position 2 with maximum 5 on 0 to 1
// gives 0.4, so the 0.5 that floatSliderPosition mapped there does not come back exactly. A
// maximum of 0 would divide by zero and yields the minimum instead.
float floatSliderValue(int position, float minimum, float maximum, int sliderMaximum)
{
  if (sliderMaximum <= 0)
    return minimum;
  return minimum + static_cast<float>(position) * (maximum - minimum) / static_cast<float>(sliderMaximum);
}

} // namespace PropertyView
