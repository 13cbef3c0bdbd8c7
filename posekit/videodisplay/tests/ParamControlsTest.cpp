// Editing rows: the widgets each kind of parameter gets, their state, what
// user edits write, and changes made on other threads.

#include "SettingsTree.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamEvent.h"
#include "posekit/diagnostics/ParamFlags.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videodisplay/ParamControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace param_controls_test {

using panel_testing::deliverPostedEvents;
using panel_testing::only;
using panel_testing::SettingsTree;
using PropertyView::ParamControls;

/// The message of the fatal error that the call raises, or "" when it raises none.
std::string fatalMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& error) {
    return error.message();
  }
  return std::string();
}

/// An integer parameter that answers another type code.
class OddParam : public Property::ParamInt
{
public:
  explicit OddParam(int code) : Property::ParamInt(0, 0, 1, "Odd"), _code(code) {}
  int type() const override { return _code; }

private:
  int _code;
};

// A parent widget to build rows into. widget is declared before layout because members are
// initialised in that order and the layout's constructor already takes the widget. By Qt's parent
// rule the layout and the child widgets go when widget goes, so layout needs no delete of its own.
struct Panel
{
  Panel() : layout(new QVBoxLayout(&widget)) {}
  QWidget* row(Property::ParameterBase& param) { return ParamControls::buildControlsGeneric(&widget, &param); }
  QWidget widget;
  QVBoxLayout* layout;
};

TEST(ParamControlsTest, TypesWithoutControlsAreProgrammingErrors)
{
  Property::ParamFloatRange range(0.3f, {0.2f, 0.4f}, {0.0f, 1.0f}, "Range", "Low", "High");
  OddParam seven(7);
  Panel panel; // after the parameters: rows must not outlive them
  EXPECT_EQ(fatalMessage([&] { panel.row(range); }), "Unrecognized parameter type");
  EXPECT_EQ(fatalMessage([&] { panel.row(seven); }), "Unrecognized parameter type");
  // findChildren searches the whole tree below the panel, so a label or slider left behind at any
  // depth would show up. The panel's layout is a QLayout and not a QWidget, so it does not count.
  EXPECT_TRUE(panel.widget.findChildren<QWidget*>().isEmpty()) << "no half-built row is left";
}

TEST(ParamControlsTest, IntRowsSizeTheirSliderAndDisplayFromTheRange)
{
  // The page step is the range divided by the steps, raised to 1 when that gives 0: 100 / 50 is 2,
  // 1000 / 10 is 100, and 20 / 50 is 0 and becomes 1. The digits are those of the longer end: -10
  // takes three places with its sign, 1000 takes four.
  struct Case
  {
    int minimum, maximum, steps;
    int pageStep, digits;
  };
  const Case cases[] = {
      {0, 100, 50, 2, 3},
      {7, 7, 50, 1, 1}, // no range: one step
      {-10, 10, 50, 1, 3},
      {0, 1000, 10, 100, 4},
  };
  for (const Case& c : cases) {
    Panel panel;
    Property::ParamInt param(c.minimum, c.minimum, c.maximum, "Count");
    param.setSteps(c.steps);
    QWidget* row = panel.row(param);
    QSlider* slider = only<QSlider>(row);
    QLCDNumber* lcd = only<QLCDNumber>(row);
    ASSERT_TRUE(slider && lcd);
    EXPECT_EQ(slider->minimum(), c.minimum);
    EXPECT_EQ(slider->maximum(), c.maximum);
    EXPECT_EQ(slider->pageStep(), c.pageStep) << c.minimum << ".." << c.maximum;
    // Without tracking, QSlider reports a drag when the handle is released, so a drag writes the
    // parameter once and not at each position it passes.
    EXPECT_FALSE(slider->hasTracking());
    EXPECT_EQ(lcd->digitCount(), c.digits);
    EXPECT_EQ(lcd->segmentStyle(), QLCDNumber::Flat);
    EXPECT_EQ(only<QLabel>(row)->text(), QStringLiteral("Count"));
    EXPECT_EQ(only<QLabel>(row)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
  }
}

TEST(ParamControlsTest, DisplayDigits)
{
  // An end's sign takes a place of its own and the wider end wins: -5 needs 2 and 100 needs 3,
  // giving 3, while -100 needs 4 against 1 for the 5.
  EXPECT_EQ(ParamControls::intDisplayDigits(0, 100), 3);
  EXPECT_EQ(ParamControls::intDisplayDigits(-10, 10), 3);
  EXPECT_EQ(ParamControls::intDisplayDigits(-5, 100), 3);
  EXPECT_EQ(ParamControls::intDisplayDigits(-100, 5), 4);
  EXPECT_EQ(ParamControls::intDisplayDigits(0, 0), 1);
  // The float counts fit a whole part, a sign, a point and enough decimals to tell two steps
  // apart. 1 / 50 is 0.02, which takes 4 places; 10 / 50 is 0.2, so 10.0 takes 4; 100 / 50 is 2
  // and needs no decimals, so 100 takes 3; -10.0 takes 5. Equal ends leave no step to resolve, and
  // 3 takes 1.
  EXPECT_EQ(ParamControls::floatDisplayDigits(0.0f, 1.0f, 50), 4);
  EXPECT_EQ(ParamControls::floatDisplayDigits(0.0f, 100.0f, 50), 3);
  EXPECT_EQ(ParamControls::floatDisplayDigits(0.0f, 10.0f, 50), 4);
  EXPECT_EQ(ParamControls::floatDisplayDigits(-10.0f, 1.0f, 50), 5);
  EXPECT_EQ(ParamControls::floatDisplayDigits(3.0f, 3.0f, 50), 1);
}

TEST(ParamControlsTest, FloatSlidersMapValuesOntoTheirGrid)
{
  Property::ParamFloat param(0.5f, 0.0f, 1.0f, "Level");
  Panel panel; // after the parameters: rows must not outlive them
  QWidget* row = panel.row(param);
  QSlider* slider = only<QSlider>(row);
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 49);
  EXPECT_EQ(slider->pageStep(), 2);
  EXPECT_EQ(slider->value(), 24) << "24.5 goes to the even neighbour";
  EXPECT_EQ(only<QLCDNumber>(row)->digitCount(), 4);

  struct Case
  {
    float value, minimum, maximum;
    int position;
  };
  // 0.51 * 49 = 24.99 goes to 25, and -1 in -2..0 is half way at 24.5 and goes to 24. For 2..2
  // there is no range to divide by, and the position is 0.
  const Case positions[] = {
      {0.5f, 0.0f, 1.0f, 24}, {1.0f, 0.0f, 1.0f, 49}, {0.0f, 0.0f, 1.0f, 0},
      {0.51f, 0.0f, 1.0f, 25}, {2.0f, 2.0f, 2.0f, 0}, {-1.0f, -2.0f, 0.0f, 24},
  };
  for (const Case& c : positions)
    EXPECT_EQ(PropertyView::floatSliderPosition(c.value, c.minimum, c.maximum, 50), c.position) << c.value;
  // The last argument differs between the two functions: floatSliderPosition takes the number of
  // steps, 50, and floatSliderValue the last position, 49. Position 49 of 49 must land on the
  // maximum itself, and position 0 on the minimum.
  EXPECT_FLOAT_EQ(PropertyView::floatSliderValue(49, 0.0f, 1.0f, 49), 1.0f);
  EXPECT_FLOAT_EQ(PropertyView::floatSliderValue(0, -2.0f, 0.0f, 49), -2.0f);
}

TEST(ParamControlsTest, BoolRowsAreOneCheckBoxAndFlagsRowsAGridOfStrips)
{
  Property::ParamBool on(true, "Smooth");
  Panel panel;
  QWidget* boolRow = panel.row(on);
  ASSERT_TRUE(only<QCheckBox>(boolRow));
  EXPECT_EQ(only<QCheckBox>(boolRow)->text(), QStringLiteral("Smooth"));
  EXPECT_TRUE(only<QCheckBox>(boolRow)->isChecked());
  EXPECT_TRUE(boolRow->findChildren<QLabel*>().isEmpty());

  struct Case
  {
    int entries, columns, rows;
  };
  for (const Case& c : {Case{5, 2, 3}, Case{1, 1, 1}, Case{9, 3, 3}}) {
    std::vector<Property::ParamFlags::Entry> entries;
    for (int i = 0; i < c.entries; ++i)
      entries.push_back({"F" + std::to_string(i), 1 << i});
    Property::ParamFlags flags(0b101, entries, "Flags");
    Panel flagsPanel;
    QWidget* row = flagsPanel.row(flags);
    auto* grid = qobject_cast<QGridLayout*>(only<QGroupBox>(row)->layout());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->columnCount(), c.columns) << c.entries;
    EXPECT_EQ(grid->rowCount(), c.rows) << c.entries;
    QButtonGroup* group = only<QButtonGroup>(row);
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->exclusive());
    // Filled down each column, ids the entry indexes.
    auto* last = qobject_cast<QCheckBox*>(group->button(c.entries - 1));
    ASSERT_TRUE(last);
    int r = 0, col = 0, rs = 0, cs = 0;
    // With 5 entries in 3 rows the last index is 4: row 4 % 3 = 1, column 4 / 3 = 1. Filling along
    // the rows would put it in row 2, column 0 instead, so this one button tells the two orders
    // apart.
    grid->getItemPosition(grid->indexOf(last), &r, &col, &rs, &cs);
    EXPECT_EQ(r, (c.entries - 1) % c.rows);
    EXPECT_EQ(col, (c.entries - 1) / c.rows);
    EXPECT_TRUE(group->button(0)->isChecked());
    if (c.entries > 1) {
      EXPECT_FALSE(group->button(1)->isChecked());
    }
  }
}

TEST(ParamControlsTest, RowsFollowTheReadOnlyInactiveAndHiddenFlags)
{
  // The trailing flags are active, hidden and read-only, in that order. The two Fixed parameters
  // are active and read-only, which keeps the read-only state apart from the inactive one.
  Property::ParamInt readOnlyInt(3, 0, 10, "Fixed", true, false, true);
  Property::ParamFloat readOnlyFloat(0.3f, 0.0f, 1.0f, "Fixed float", true, false, true);
  Property::ParamInt inactive(3, 0, 10, "Off", false);
  Property::ParamString hidden("x", "Secret", true, true);
  Panel panel; // after the parameters: rows must not outlive them
  QWidget* rows[] = {panel.row(readOnlyInt), panel.row(readOnlyFloat), panel.row(inactive), panel.row(hidden)};
  // isVisible() answers false for a child until its window is shown, so without this the checks
  // for visible widgets below would fail.
  panel.widget.show();

  for (QWidget* row : {rows[0], rows[1]}) {
    EXPECT_FALSE(only<QSlider>(row)->isVisible());
    EXPECT_TRUE(only<QLCDNumber>(row)->isVisible());
    EXPECT_FALSE(only<QLCDNumber>(row)->isEnabled());
  }
  EXPECT_TRUE(only<QSlider>(rows[2])->isVisible());
  EXPECT_FALSE(only<QSlider>(rows[2])->isEnabled());
  EXPECT_FALSE(only<QLabel>(rows[2])->isEnabled());
  EXPECT_FALSE(only<QLabel>(rows[3])->isVisible());
  EXPECT_FALSE(only<QLineEdit>(rows[3])->isVisible());

  // A status change applies the label state, then the widgets' state, then the value.
  readOnlyInt.setReadOnly(false);
  readOnlyInt.setHidden(true);
  hidden.setHidden(false);
  EXPECT_FALSE(only<QLineEdit>(rows[3])->isVisible()) << "only once the loop runs";
  deliverPostedEvents();
  EXPECT_TRUE(only<QLabel>(rows[3])->isVisible());
  EXPECT_TRUE(only<QLineEdit>(rows[3])->isVisible());
  EXPECT_FALSE(only<QLabel>(rows[0])->isVisible());
  // readOnlyInt is no longer read-only but is now hidden, and hidden wins. When it is shown again
  // below, the row must use the flags of that moment, so the slider that was missing at first
  // appears.
  EXPECT_FALSE(only<QSlider>(rows[0])->isVisible());
  readOnlyInt.setHidden(false);
  deliverPostedEvents();
  EXPECT_TRUE(only<QSlider>(rows[0])->isVisible()) << "no longer read-only";
  EXPECT_TRUE(only<QSlider>(rows[0])->isEnabled());
  EXPECT_TRUE(only<QLabel>(rows[0])->isEnabled());
}

TEST(ParamControlsTest, CheckBoxAndComboBoxWriteForcedInactiveParametersRefuse)
{
  Property::ParamBool readOnlyBool(false, "Locked", true, false, true);
  Property::ParamBool inactiveBool(false, "Off", false);
  const std::vector<Property::ParamEnum::Entry> entries{{"A", 10}, {"B", 20}, {"C", 30}};
  Property::ParamEnum readOnlyEnum(10, entries, "Mode", true, false, true);
  Property::ParamEnum inactiveEnum(10, entries, "Mode off", false);

  Panel panel; // after the parameters: rows must not outlive them
  // Both boxes are disabled; what a user's toggle would send is sent here.
  only<QCheckBox>(panel.row(readOnlyBool))->setChecked(true);
  only<QCheckBox>(panel.row(inactiveBool))->setChecked(true);
  QComboBox* combo = only<QComboBox>(panel.row(readOnlyEnum));
  QComboBox* inactiveCombo = only<QComboBox>(panel.row(inactiveEnum));
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2), QStringLiteral("C"));
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test emits
  // it itself. Index 2 stands for entry C and must be written as the entry's value, 30, not as 2.
  for (QComboBox* box : {combo, inactiveCombo}) {
    box->setCurrentIndex(2);
    Q_EMIT box->activated(2);
  }

  // The widgets write with force, which gets past read-only but not past inactive: the first of
  // each pair takes the input and the second keeps its old value.
  EXPECT_TRUE(readOnlyBool.value());
  EXPECT_FALSE(inactiveBool.value());
  EXPECT_EQ(readOnlyEnum.value(), 30);
  EXPECT_EQ(inactiveEnum.value(), 10);
  deliverPostedEvents();
  EXPECT_EQ(inactiveCombo->currentIndex(), 2) << "the widget keeps the input until the next update";
}

TEST(ParamControlsTest, LineEditsWriteWithTheTypedSetWhenEditingFinishes)
{
  SettingsTree tree;
  Property::ParamString text("old", "Name");
  Property::ParamQString qtext(QStringLiteral("old"), "Title");
  Property::ParamString locked("old", "Locked", true, false, true);
  tree.addParameter(&text, false);
  text.setHistoryRecording(true);
  Panel panel; // after the parameters: rows must not outlive them
  QLineEdit* edit = only<QLineEdit>(panel.row(text));
  QLineEdit* qedit = only<QLineEdit>(panel.row(qtext));
  QLineEdit* lockedEdit = only<QLineEdit>(panel.row(locked));

  // setText does not emit editingFinished, so the parameters must still hold their old values
  // while the user is typing.
  edit->setText(QStringLiteral("typing"));
  qedit->setText(QStringLiteral("typing"));
  lockedEdit->setText(QStringLiteral("typing"));
  EXPECT_EQ(text.value(), "old");
  EXPECT_EQ(qtext.value(), QStringLiteral("old"));

  Q_EMIT edit->editingFinished();
  Q_EMIT qedit->editingFinished();
  Q_EMIT lockedEdit->editingFinished();
  EXPECT_EQ(text.value(), "typing");
  EXPECT_EQ(qtext.value(), QStringLiteral("typing"));
  EXPECT_EQ(locked.value(), "old") << "the typed set is not forced";
  EXPECT_EQ(tree.notified, 1);
  text.undo();
  EXPECT_EQ(text.value(), "typing") << "the edit was recorded in the history";
}

TEST(ParamControlsTest, FloatSliderWritesItsGridValueAndReturnsToTheValuesPosition)
{
  Property::ParamFloat level(0.0f, 0.0f, 1.0f, "Level");
  Panel panel; // after the parameters: rows must not outlive them
  QSlider* slider = only<QSlider>(panel.row(level));
  slider->setValue(30); // a user's release of the handle
  EXPECT_FLOAT_EQ(level.value(), 30.0f / 49.0f);
  EXPECT_EQ(slider->value(), 30);

  level.setActive(false);
  deliverPostedEvents();
  // setValue also signals on a disabled slider, so the write is tried and refused. The position
  // must be back at 30 at once, with no turn of the event loop in between.
  slider->setValue(40);
  EXPECT_FLOAT_EQ(level.value(), 30.0f / 49.0f) << "refused";
  EXPECT_EQ(slider->value(), 30) << "back where the value lies";
}

TEST(ParamControlsTest, ValuesChangedElsewhereAreShownWithoutRoundingToTheGrid)
{
  Property::ParamFloat level(0.0f, 0.0f, 1.0f, "Level");
  Property::ParamInt count(0, 0, 100, "Count", false); // inactive: any write-back would warn
  Panel panel; // after the parameters: rows must not outlive them
  QWidget* levelRow = panel.row(level);
  QWidget* countRow = panel.row(count);
  // 0.5 lies between positions 24 and 25 and is shown at 24. If moving the slider wrote back, the
  // parameter would become 24 / 49, about 0.490, and the exact value would be lost.
  level.set(0.5f);
  count.set(42, false, false);
  deliverPostedEvents();
  EXPECT_EQ(only<QSlider>(levelRow)->value(), 24);
  EXPECT_FLOAT_EQ(level.value(), 0.5f) << "showing a value does not move it onto the slider's grid";
  EXPECT_EQ(only<QSlider>(countRow)->value(), 42);
  EXPECT_EQ(only<QLCDNumber>(countRow)->intValue(), 42);
}

TEST(ParamControlsTest, FlagsToggleSetsAnIncompleteMaskAndClearsAFullOne)
{
  SettingsTree tree;
  Property::ParamFlags flags(0x1, {{"Low", 0x1}, {"Both", 0x3}}, "Flags");
  tree.addParameter(&flags, false);
  Panel panel; // after the parameters: rows must not outlive them
  QButtonGroup* group = only<QButtonGroup>(panel.row(flags));
  ASSERT_TRUE(group);
  EXPECT_FALSE(group->button(1)->isChecked());
  // Emitting idClicked by hand does not toggle the button, so the outcome follows from the
  // parameter's value: 0x1 lacks a bit of 0x3 and becomes 0x3, the full mask is then cleared to
  // 0x0, and Low sets 0x1.
  Q_EMIT group->idClicked(1);
  EXPECT_EQ(flags.value(), 0x3);
  Q_EMIT group->idClicked(1);
  EXPECT_EQ(flags.value(), 0x0);
  Q_EMIT group->idClicked(0);
  EXPECT_EQ(flags.value(), 0x1);
  deliverPostedEvents();
  EXPECT_TRUE(group->button(0)->isChecked());
  EXPECT_FALSE(group->button(1)->isChecked());
}

/// Records the parameter events that reach an object.
class ParamEventRecorder : public QObject
{
public:
  bool eventFilter(QObject*, QEvent* e) override
  {
    // The type is checked first because the cast to ParamEvent is unchecked. Returning false
    // afterwards lets the event go on to the row.
    if (e->type() == Property::ParamEvent::kType)
      kinds.push_back(static_cast<Property::ParamEvent*>(e)->kind());
    return false;
  }
  std::vector<int> kinds;
};

TEST(ParamControlsTest, ChangesOnAWorkerThreadReachTheRowOnlyThroughTheGuiLoop)
{
  SettingsTree tree;
  Property::ParamInt count(0, 0, 100, "Count");
  tree.addParameter(&count, false);
  Panel panel; // after the parameters: rows must not outlive them
  QWidget* row = panel.row(count);
  QLCDNumber* lcd = only<QLCDNumber>(row);
  auto* controls = only<ParamControls>(row);
  ASSERT_TRUE(controls);
  ParamEventRecorder recorder;
  controls->installEventFilter(&recorder);

  // DirectConnection runs the slots on the worker itself, so they have to notice that they are off
  // the GUI thread and post an event instead of touching the widgets.
  std::thread worker([&] {
    count.set(17);
    count.setActive(false);
    // Heard directly on this thread, a change is posted to the row as an event.
    QMetaObject::invokeMethod(controls, "paramValueChanged", Qt::DirectConnection,
                              Q_ARG(Property::ParameterBase*, &count));
    QMetaObject::invokeMethod(controls, "paramStatusChanged", Qt::DirectConnection,
                              Q_ARG(Property::ParameterBase*, &count));
  });
  // After the join the changes are made and the events posted, but this thread's loop has not
  // turned yet, so the display must still show the old state.
  worker.join();
  EXPECT_EQ(lcd->intValue(), 0);
  EXPECT_TRUE(lcd->isEnabled());
  deliverPostedEvents();
  EXPECT_EQ(lcd->intValue(), 17);
  EXPECT_FALSE(lcd->isEnabled());
  EXPECT_EQ(recorder.kinds, (std::vector<int>{0, 1}));
}

TEST(ParamControlsTest, ParameterEventsAndNullEvents)
{
  Property::ParamInt count(0, 0, 100, "Count");
  Panel panel; // after the parameters: rows must not outlive them
  QWidget* row = panel.row(count);
  auto* controls = only<ParamControls>(row);
  ASSERT_TRUE(controls);
  EXPECT_EQ(fatalMessage([&] { controls->event(nullptr); }), "NULL pointer detected");

  count.set(5, false, false); // no signal reaches the row yet
  Property::ParamEvent unknown(7, &count);
  // A ParamEvent of an unknown kind still counts as handled, while the plain user event further
  // down does not.
  EXPECT_TRUE(controls->event(&unknown));
  EXPECT_EQ(only<QLCDNumber>(row)->intValue(), 0) << "an unknown kind does nothing";
  Property::ParamEvent value(Property::ParamEvent::ValueChanged, &count);
  EXPECT_TRUE(controls->event(&value));
  EXPECT_EQ(only<QLCDNumber>(row)->intValue(), 5);
  QEvent other(QEvent::User);
  EXPECT_FALSE(controls->event(&other));
  EXPECT_STREQ(controls->metaObject()->superClass()->className(), "PropertyView::ParamControls");
}

} // namespace param_controls_test
