// The eye closure processor's settings box.

#include "posekit/facetrackers/EyeClosureProcessorSettings.h"
#include "posekit/videodisplay/EyeClosureSettingsWidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLayout>

#include <gtest/gtest.h>

#include <memory>

namespace eye_closure_settings_widget_test {

TEST(EyeClosureSettingsWidgetTest, ABoxOfTheThreeSwitchesInOrder)
{
  // Declared before the box because the box edits these settings: they must still exist when it is
  // destroyed.
  EyeTrackerPack::EyeClosureProcessorSettings settings;
  // The box comes without a parent, so no Qt object will delete it and the unique_ptr has to.
  std::unique_ptr<QGroupBox> box(EyeTrackerPack::settingsWidget(settings));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->parent(), nullptr);
  EXPECT_EQ(box->title(), QStringLiteral("EyeClosureProcessor Settings"));
  EXPECT_EQ(box->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
  ASSERT_EQ(box->layout()->count(), 3);
  const QString names[] = {QStringLiteral("Remove reflections"), QStringLiteral("Blur mask"),
                           QStringLiteral("Normalised histograms")};
  // The states of freshly constructed settings, in the order of the names above.
  const bool values[] = {true, true, false};
  for (int i = 0; i < 3; ++i) {
    QWidget* row = box->layout()->itemAt(i)->widget();
    ASSERT_TRUE(row);
    // The check box is looked up inside the row widget, whatever else the row holds.
    auto* check = row->findChild<QCheckBox*>();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(), names[i]);
    EXPECT_EQ(check->isChecked(), values[i]);
  }
  // The box edits the processor's own switches.
  box->layout()->itemAt(2)->widget()->findChild<QCheckBox*>()->click();
  // The third switch starts as false, so one click must turn it to true.
  EXPECT_TRUE(settings.normalisedHistograms.value());
}

} // namespace eye_closure_settings_widget_test
