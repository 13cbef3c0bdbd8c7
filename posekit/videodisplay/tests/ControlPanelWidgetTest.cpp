// The settings window over a parameter tree: its rows and layout, and the
// load, save, reset and undo buttons.

#include "DisplayPicture.h"
#include "PromptRecorder.h"
#include "SettingsTree.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/videodisplay/ControlPanelWidget.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace control_panel_widget_test {

using panel_testing::deliverPostedEvents;
using panel_testing::PromptRecorder;
using PropertyView::ControlPanelWidget;

/// A camera-like group of settings, all saved.
struct Settings : panel_testing::SettingsTree
{
  // The members are already constructed when the body runs, so taking their addresses is fine. The
  // order of this list is the order of the rows and of the saved records, and the tests below rely
  // on both.
  Settings()
  {
    for (Property::ParameterBase* p : std::initializer_list<Property::ParameterBase*>{
             &gain, &level, &smooth, &mode, &name, &fixed})
      addParameter(p, true);
  }
  Property::ParamInt gain{10, 0, 100, "Gain"};
  Property::ParamFloat level{0.25f, 0.0f, 1.0f, "Level"};
  Property::ParamBool smooth{false, "Smooth"};
  Property::ParamEnum mode{1, {{"Slow", 1}, {"Fast", 2}}, "Mode"};
  Property::ParamString name{"cam", "Name"};
  // The read-only parameter. It gets a row without a slider and is left alone by the defaults
  // button; set(50, true, true) still changes it.
  Property::ParamInt fixed{7, 0, 100, "Fixed", true, false, true};
};

// The file is closed when the function returns, so the bytes are on hand for the next reader. A
// failed ASSERT leaves only this function, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Null when no button has exactly this text. The tests use the result unchecked, so the panel must
// have been built with its buttons.
QPushButton* button(ControlPanelWidget& panel, const char* text)
{
  for (QPushButton* b : panel.buttonBox()->findChildren<QPushButton*>())
    if (b->text() == QLatin1String(text))
      return b;
  return nullptr;
}

// Each test gets a new fixture, so values, recorded prompts and the folder start afresh. The
// panels are locals of the tests and are gone before the settings they point to.
class ControlPanelWidgetTest : public ::testing::Test
{
protected:
  // Each value differs from its default, so kept values can be told from restored defaults. fixed
  // is left out because it is read-only.
  void changeEverything()
  {
    settings.gain.set(60);
    settings.level.set(0.75f);
    settings.smooth.set(true);
    settings.mode.set(2);
    settings.name.set(std::string("mine"));
  }
  void expectChanged()
  {
    EXPECT_EQ(settings.gain.value(), 60);
    EXPECT_FLOAT_EQ(settings.level.value(), 0.75f);
    EXPECT_TRUE(settings.smooth.value());
    EXPECT_EQ(settings.mode.value(), 2);
    EXPECT_EQ(settings.name.value(), "mine");
  }

  Settings settings;
  PromptRecorder prompts;
  QTemporaryDir dir;
};

// This panel leaves out the arguments after the window flags, which gives the scroll area and no
// buttons; the button tests pass true as the fifth argument.
TEST_F(ControlPanelWidgetTest, OneRowPerParameterInOrderInsideAScrollArea)
{
  ControlPanelWidget panel(&settings, nullptr, "Camera", Qt::Dialog);
  EXPECT_STREQ(panel.metaObject()->className(), "PropertyView::ControlPanelWidget");
  EXPECT_EQ(panel.rowsBox()->objectName(), QStringLiteral("Camera"));
  auto* scroll = panel.findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->widget(), panel.rowsBox());
  EXPECT_TRUE(scroll->widgetResizable());
  EXPECT_EQ(scroll->minimumWidth(), panel.rowsBox()->width() + 20);
  EXPECT_EQ(panel.maximumHeight(), panel.rowsBox()->height() + 20);
  EXPECT_TRUE(panel.buttonBox()->findChildren<QPushButton*>().isEmpty());

  // Names in parameter order, from the top down (the Bool row's name is its check box).
  panel.show();
  const QStringList names{QStringLiteral("Gain"), QStringLiteral("Level"), QStringLiteral("Smooth"),
                          QStringLiteral("Mode"), QStringLiteral("Name"), QStringLiteral("Fixed")};
  // Starts at -1 so that a first row at y 0 passes the strict comparison.
  int lastY = -1;
  for (const QString& text : names) {
    QWidget* named = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>())
      if (label->text() == text)
        named = label;
    for (QCheckBox* box : panel.findChildren<QCheckBox*>())
      if (box->text() == text)
        named = box;
    ASSERT_TRUE(named) << text.toStdString();
    // Measured in the rows' box rather than the window, so the scroll position has no effect.
    const int y = named->mapTo(panel.rowsBox(), QPoint(0, 0)).y();
    EXPECT_GT(y, lastY) << text.toStdString();
    lastY = y;
  }
}

// The last argument, false, leaves out the scroll area; the rows' box must still be there, and
// still set the maximum height, when it has no rows.
TEST_F(ControlPanelWidgetTest, AnEmptyTreeGivesAnEmptyBoxAndTheFourButtonsComeInOrder)
{
  panel_testing::SettingsTree empty;
  ControlPanelWidget panel(&empty, nullptr, nullptr, Qt::WindowFlags(), true, false);
  EXPECT_TRUE(panel.rowsBox()->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(panel.findChild<QScrollArea*>(), nullptr);
  EXPECT_EQ(panel.maximumHeight(), panel.rowsBox()->height() + 20);
  QStringList texts;
  for (QPushButton* b : panel.buttonBox()->findChildren<QPushButton*>())
    texts << b->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Load Config"), QStringLiteral("Save Config"),
                                QStringLiteral("Use Defaults All"), QStringLiteral("Undo All")}));
}

// The load stops halfway in the broken file, after the Gain record has been read, so a panel that
// did not put the values back would show 99 instead of the user's 60.
TEST_F(ControlPanelWidgetTest, AFailedLoadShowsItsErrorAndKeepsTheValuesTheUserHad)
{
  ControlPanelWidget panel(&settings, nullptr, nullptr, Qt::WindowFlags(), true);
  changeEverything();
  // The first records load, then the file breaks off.
  Settings other;
  other.gain.set(99);
  const QString good = dir.filePath(QStringLiteral("good.cfg"));
  other.save(good, false);
  QFile goodFile(good);
  ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
  const QByteArray whole = goodFile.readAll();
  const QString broken = dir.filePath(QStringLiteral("broken.cfg"));
  // The cut falls just before the Smooth record, so Gain and Level remain whole and an unknown
  // parameter name follows. This depends on the order in which Settings registers its parameters.
  writeFile(broken, whole.left(whole.indexOf("Parameter:\"Smooth\"")) + "Parameter:\"Nonsense\"\n");

  struct Case
  {
    QString file;
    const char* text;
  };
  const Case cases[] = {
      {dir.filePath(QStringLiteral("missing.cfg")), "Could not open file: "},
      {broken, ""},
  };
  for (const Case& c : cases) {
    // Only the boxes are cleared for each case; the recorded dialogs pile up, and the first of
    // them is checked after the loop.
    prompts.boxes.clear();
    // The recorder answers the file dialog with this path, so no dialog waits for a user.
    prompts.answer = c.file;
    button(panel, "Load Config")->click();
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Load Failed"));
    EXPECT_TRUE(prompts.boxes[0].text.startsWith(QLatin1String(c.text))) << prompts.boxes[0].text.toStdString();
    expectChanged();
    EXPECT_FALSE(settings.isInvalid());
  }
  ASSERT_FALSE(prompts.dialogs.empty());
  EXPECT_EQ(prompts.dialogs[0].objectName, QStringLiteral("Load Configuration"));
  EXPECT_EQ(prompts.dialogs[0].caption, QStringLiteral("Choose a file to open"));
  EXPECT_FALSE(prompts.dialogs[0].save);

  // A good file loads, and the rows follow.
  prompts.answer = good;
  button(panel, "Load Config")->click();
  EXPECT_EQ(settings.gain.value(), 99);
  // The rows take up a new value through posted events, so the LCD may be read only after these
  // are delivered; the value itself is already 99.
  deliverPostedEvents();
  // The first LCD belongs to Gain, the first parameter registered.
  EXPECT_EQ(panel.findChildren<QLCDNumber*>().front()->intValue(), 99);
}

// Here the settings are already invalid when the panel's load fails, so there are no good values
// to go back to, and the defaults 10 and cam are expected instead of 60 and mine.
TEST_F(ControlPanelWidgetTest, WithoutAValidSnapshotAFailedLoadFallsBackToTheDefaults)
{
  ControlPanelWidget panel(&settings, nullptr, nullptr, Qt::WindowFlags(), true);
  changeEverything();
  const QString missing = dir.filePath(QStringLiteral("missing.cfg"));
  // Loading directly, past the panel, leaves the object invalid, since nothing restores it after
  // the throw.
  EXPECT_THROW(settings.load(missing, false), Debug::Error<IO::AbstractSaveable>);
  ASSERT_TRUE(settings.isInvalid());

  // The folder does not exist either, but the box must report the invalid state, so that is found
  // before the path matters. The file dialog is still shown first.
  prompts.answer = QStringLiteral("/no/such/folder/x.cfg");
  button(panel, "Save Config")->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Save Failed"));
  EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Object is in invalid state"));
  EXPECT_TRUE(prompts.dialogs.back().save);
  EXPECT_EQ(prompts.dialogs.back().objectName, QStringLiteral("Save Configuration"));

  prompts.answer = missing;
  button(panel, "Load Config")->click();
  EXPECT_EQ(prompts.boxes.back().title, QStringLiteral("Load Failed"));
  EXPECT_EQ(settings.gain.value(), 10);
  EXPECT_EQ(settings.name.value(), "cam");
  // Falling back to the defaults also makes the object valid again, so it can be saved afterwards.
  EXPECT_FALSE(settings.isInvalid());
}

TEST_F(ControlPanelWidgetTest, DefaultsUndoAndCancelledDialogs)
{
  ControlPanelWidget panel(&settings, nullptr, nullptr, Qt::WindowFlags(), true);
  changeEverything();
  // The extra arguments get past the read-only flag. The value 50 differs from the default 7, so
  // the check below can tell that the defaults button left it alone.
  settings.fixed.set(50, true, true);

  // Cancelled dialogs change nothing and show nothing.
  prompts.answer = QString();
  button(panel, "Load Config")->click();
  button(panel, "Save Config")->click();
  EXPECT_TRUE(prompts.boxes.empty());
  expectChanged();

  // Nothing records history: nothing to undo, no box.
  button(panel, "Undo All")->click();
  EXPECT_TRUE(prompts.boxes.empty());
  expectChanged();

  button(panel, "Use Defaults All")->click();
  EXPECT_EQ(settings.gain.value(), 10);
  EXPECT_FLOAT_EQ(settings.level.value(), 0.25f);
  EXPECT_EQ(settings.name.value(), "cam");
  EXPECT_EQ(settings.fixed.value(), 50) << "a read-only parameter keeps its value";

  // A recording parameter without history ends the undo with an error.
  settings.gain.setHistoryRecording(true);
  button(panel, "Undo All")->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Control Panel"));
  EXPECT_EQ(prompts.boxes[0].text, QStringLiteral("Parameter::undo() - Unable to undo, no history"));
}

/// Pixels inside the rectangle clearly darker than the background (text, also when greyed).
int darkPixels(const QImage& picture, const QRect& rect, QRgb background)
{
  // With a background of grey 240, pixels below 200 count. The margin of 40 skips faint shading.
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (qGray(picture.pixel(x, y)) < qGray(background) - 40)
        ++count;
  return count;
}

/// Pixels that differ from the colour by more than a little.
int pixelsUnlike(const QImage& picture, const QRect& rect, QRgb colour)
{
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (!display_testing::near(picture.pixel(x, y), colour, 8))
        ++count;
  return count;
}

// The widget's rectangle in the coordinates of top, which are also those of a picture grabbed from
// top.
QRect rectIn(QWidget& top, QWidget& w) { return QRect(w.mapTo(&top, QPoint(0, 0)), w.size()); }

TEST_F(ControlPanelWidgetTest, PictureShowsTheNamesInOrderAndAReadOnlyRowWithoutItsSlider)
{
  ControlPanelWidget panel(&settings, nullptr, nullptr, Qt::Dialog);
  panel.resize(360, 400);
  panel.show();
  // Pending layout work is done before the picture is taken, so that the rows are in their final
  // places.
  deliverPostedEvents();
  const QImage picture = display_testing::grabPicture(panel);

  std::vector<QLabel*> labels;
  for (QLabel* label : panel.findChildren<QLabel*>())
    labels.push_back(label);
  // Six parameters give five labels, because Smooth carries its name on its check box. Index 0 is
  // therefore Gain and index 4 Fixed.
  ASSERT_EQ(labels.size(), 5u);
  // One pixel inside the label's corner, where no letter is expected; each later comparison rests
  // on this colour.
  const QRgb background = picture.pixel(rectIn(panel, *labels[0]).topLeft() + QPoint(1, 1));
  int lastTop = -1;
  for (QLabel* label : labels) {
    const QRect rect = rectIn(panel, *label);
    EXPECT_TRUE(picture.rect().contains(rect)) << label->text().toStdString();
    EXPECT_GT(darkPixels(picture, rect, background), 10) << label->text().toStdString();
    EXPECT_GT(rect.top(), lastTop);
    lastTop = rect.top();
  }

  // Between label and LCD: a slider in the Gain row, plain background in the read-only row.
  const auto sliderArea = [&](QLabel* label, QLCDNumber* lcd) {
    // The 3 pixel gaps keep label and LCD out of the area: a label ending at x 80 and an LCD
    // starting at 300 give 83 to 297.
    const QRect l = rectIn(panel, *label);
    const QRect d = rectIn(panel, *lcd);
    return QRect(QPoint(l.right() + 3, d.top() + 2), QPoint(d.left() - 3, d.bottom() - 2));
  };
  const auto lcds = panel.findChildren<QLCDNumber*>();
  QLCDNumber* gainLcd = nullptr;
  QLCDNumber* fixedLcd = nullptr;
  // The LCDs carry no names, so they are told apart by their values, 10 with three digits for Gain
  // and 7 for Fixed. Changing those defaults in Settings breaks this search.
  for (QLCDNumber* lcd : lcds) {
    if (lcd->intValue() == 10 && lcd->digitCount() == 3)
      gainLcd = lcd;
    if (lcd->intValue() == 7)
      fixedLcd = lcd;
  }
  ASSERT_TRUE(gainLcd && fixedLcd);
  QLabel* gainLabel = labels[0];
  QLabel* fixedLabel = labels[4];
  EXPECT_GT(pixelsUnlike(picture, sliderArea(gainLabel, gainLcd), background), 20);
  // Exactly 0 is asked for, so that even a greyed slider in the read-only row would fail.
  EXPECT_EQ(pixelsUnlike(picture, sliderArea(fixedLabel, fixedLcd), background), 0);
  EXPECT_GT(pixelsUnlike(picture, rectIn(panel, *fixedLcd).adjusted(2, 2, -2, -2), background), 10)
      << "the LCD shows its segments";
}

} // namespace control_panel_widget_test
