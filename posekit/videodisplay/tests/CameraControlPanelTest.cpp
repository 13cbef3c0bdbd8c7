// The camera control dialog over a test camera: what it shows, what its
// controls change on the camera, the windows it opens, and its picture.

#include "DisplayPicture.h"
#include "PromptRecorder.h"
#include "SettingsTree.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControllerBase.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/cameras/StrobeLight.h"
#include "posekit/cameras/tests/TestCamera.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videodisplay/CameraControlPanel.h"

#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace camera_control_panel_test {

// A light that ignores parameter changes; its index becomes the tab name the lighting window test
// looks for (L0, L1).
class TestLight : public CameraPack::StrobeLight
{
public:
  TestLight(CameraPack::CameraController* controller, int index) : StrobeLight(controller, index) {}
  void notifyParameterChanged(Property::ParameterBase*) override {}
};

// Owns the lights it hands out by reference. They are held through unique_ptr, so their addresses
// stay fixed while the vector grows, and each is given this controller as its parent, so the
// controller must not be copied or moved.
class LightsController : public CameraPack::CameraController
{
public:
  explicit LightsController(int lights)
  {
    // Indices run from 0 to lights - 1; a count of 0 leaves the list empty, which is how the tests
    // get a camera without lights.
    for (int i = 0; i < lights; ++i)
      _lights.push_back(std::make_unique<TestLight>(this, i));
  }
  const std::string& typeName() const override
  {
    static const std::string name = "LightsController";
    return name;
  }
  void notifyParameterChanged(Property::ParameterBase*) override {}
  int numStrobeLights() const override { return static_cast<int>(_lights.size()); }
  // An index outside the list throws std::out_of_range; a negative one becomes a huge size_t and
  // throws as well.
  CameraPack::StrobeLight& strobeLight(int index) override { return *_lights.at(static_cast<std::size_t>(index)); }
  const CameraPack::StrobeLight& strobeLight(int index) const override
  {
    return *_lights.at(static_cast<std::size_t>(index));
  }

private:
  std::vector<std::unique_ptr<TestLight>> _lights;
};

/// A camera with exposure modes, brightness and reflection reduction held in memory.
class PanelCamera : public testing_support::TestCamera
{
public:
  PanelCamera(std::vector<int> modes, int mode, int lights)
      : TestCamera(CameraPack::CameraInstanceInfo("TestCamera", 0, "Test Model 3000", {}, "", "", 55.0f),
                   ov::image::coords::LensParameters(500, 500, 319.5, 239.5, 0, 0, 640, 480)),
        _modes(std::move(modes)), _mode(mode)
  {
    // The panel's lights and controller windows are fed from this controller, so the number of
    // lights is settled when the camera is constructed.
    setCameraController(std::make_shared<LightsController>(lights));
  }
  CameraPack::VideoFormat currentVideoFormat() const override
  {
    return CameraPack::VideoFormat(ov::image::GRAY_8U, 60.0, 640, 480);
  }
  std::vector<int> exposureModes() const override { return _modes; }
  std::string exposureModeName(int mode) const override { return standardExposureModeName(mode); }
  int exposureMode() const override { return _mode; }
  // Takes a mode without checking it against _modes, so a test must pass one from its own list.
  void setExposureMode(int mode) override { _mode = mode; }
  bool reflectionMinimize() const override { return _reflections; }
  void setReflectionMinimize(bool on) override { _reflections = on; }
  float imageBrightness() const override { return _brightness; }
  // Counts each write, the test's own included, so a test that wants to see only the panel's
  // writes sets the counter to 0 first.
  void setImageBrightness(float percent) override
  {
    _brightness = percent;
    ++brightnessWrites;
  }

  int brightnessWrites = 0;

private:
  std::vector<int> _modes;
  int _mode;
  bool _reflections = false;
  float _brightness = 0.0f;
};

using Panel = CameraPack::CameraControlPanel;

// By default the camera is in mode 1, not the infrared mode 5, and has two lights.
std::shared_ptr<PanelCamera> camera(std::vector<int> modes = {1, 5}, int mode = 1, int lights = 2)
{
  return std::make_shared<PanelCamera>(std::move(modes), mode, lights);
}

/// A gain controller of the factory for the camera; the panel finds it while it lives.
std::shared_ptr<GainControllerPack::GainControllerBase> gainControllerFor(const std::shared_ptr<PanelCamera>& cam)
{
  return GainControllerPack::GainControllerFactoryHolder::instance().create({cam});
}

// The camera starts in mode 5, at index 2 of {1, 2, 5}, so the reflection box is enabled from the
// first check. The test then changes the mode once through the panel and once behind its back, to
// see that control and camera follow each other in both directions.
TEST(CameraControlPanelTest, ShowsTheCameraAndItsModes)
{
  auto cam = camera({1, 2, 5}, 5);
  Panel panel(cam, true);
  EXPECT_STREQ(panel.metaObject()->className(), "CameraPack::CameraControlPanel");
  EXPECT_EQ(panel.windowTitle(), QStringLiteral("Camera Controls"));
  EXPECT_FALSE(panel.isModal());
  EXPECT_EQ(panel._camera_model_label->text(), QStringLiteral("Test Model 3000"));
  EXPECT_EQ(panel._video_format_label->text(),
            QString::fromStdString(cam->currentVideoFormat().toString()));
  ASSERT_EQ(panel._exposure_mode_cb->count(), 3);
  EXPECT_EQ(panel._exposure_mode_cb->itemText(2), QStringLiteral("Infrared"));
  EXPECT_TRUE(panel._exposure_mode_cb->isEnabled());
  EXPECT_FALSE(panel._driver_controls_button->isEnabled()) << "no driver dialog here";
  EXPECT_EQ(panel.refreshTimer()->interval(), 1000);
  EXPECT_TRUE(panel.refreshTimer()->isActive());

  // Reflection reduction only in the infrared mode, following the camera.
  EXPECT_TRUE(panel._reduce_reflections_checkbox->isEnabled());
  panel._reduce_reflections_checkbox->click();
  EXPECT_TRUE(cam->reflectionMinimize());
  // activated is the signal of a user's choice, which setting the index from code would not send.
  // Index 0 stands for mode 1, the first of the list.
  Q_EMIT panel._exposure_mode_cb->activated(0);
  EXPECT_EQ(cam->exposureMode(), 1);
  EXPECT_FALSE(panel._reduce_reflections_checkbox->isEnabled());
  // The panel does not hear of this change by itself; updateControlsFromCamera is called directly
  // so that the test need not wait for the 1000 ms timer.
  cam->setExposureMode(5);
  panel.updateControlsFromCamera();
  EXPECT_EQ(panel._exposure_mode_cb->currentIndex(), 2);
  EXPECT_TRUE(panel._reduce_reflections_checkbox->isEnabled());
  EXPECT_TRUE(panel._reduce_reflections_checkbox->isChecked());

  // With one mode there is nothing to choose. isHidden is asked because it tells a button hidden
  // on purpose from one whose dialog was never shown; isVisible would be false for both.
  Panel single(camera({3}, 3), false);
  EXPECT_FALSE(single._exposure_mode_cb->isEnabled());
  EXPECT_FALSE(single._reduce_reflections_checkbox->isEnabled());
  EXPECT_TRUE(single._lights_button->isHidden());
  EXPECT_TRUE(single._gain_controller_button->isHidden());
}

// The message is compared whole, so it also pins the name of the checked expression. An error of
// another type is not caught here and fails the test as well.
TEST(CameraControlPanelTest, ANullCameraIsAPreconditionFailure)
{
  try {
    Panel panel(nullptr, true);
    FAIL() << "no error";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Precondition failure: _camera");
  }
}

// The slider counts tenths of a percent: 50.0 is position 500, and position 250 writes 25.0 to the
// camera. The LCD shows whole percent.
TEST(CameraControlPanelTest, BrightnessSliderAndCameraFollowEachOther)
{
  auto cam = camera();
  Panel panel(cam, true);
  cam->setImageBrightness(50.0f);
  // The write just above has already been counted; without the reset the check for no write back
  // would fail.
  cam->brightnessWrites = 0;
  panel.updateControlsFromCamera();
  EXPECT_EQ(panel._brightness_slider->value(), 500);
  EXPECT_EQ(panel._brightness_lcd->intValue(), 50);
  EXPECT_EQ(cam->brightnessWrites, 0) << "reading the camera does not write it back";

  panel._brightness_slider->setValue(250);
  EXPECT_FLOAT_EQ(cam->imageBrightness(), 25.0f);
  EXPECT_EQ(panel._brightness_lcd->intValue(), 25);

  // Halves go to the even position; the camera keeps its finer value.
  for (const auto& [brightness, position] : {std::pair{12.25f, 122}, std::pair{12.75f, 128}}) {
    // 12.25 is 122.5 tenths and goes to 122, 12.75 is 127.5 and goes to 128. Both are exact in
    // float, so these are true halves. If moving the slider wrote back to the camera, 12.25 would
    // become 12.2.
    cam->setImageBrightness(brightness);
    panel.updateControlsFromCamera();
    EXPECT_EQ(panel._brightness_slider->value(), position);
    EXPECT_FLOAT_EQ(cam->imageBrightness(), brightness);
  }
}

// The panel is built before the gain controller exists, so the test shows that a controller made
// later is picked up at the next update.
TEST(CameraControlPanelTest, AutomaticBrightnessNeedsTheCamerasGainController)
{
  auto cam = camera();
  Panel panel(cam, true);
  panel.updateControlsFromCamera();
  EXPECT_FALSE(panel._auto_brightness_checkbox->isEnabled());
  EXPECT_FALSE(panel._gain_controller_button->isEnabled());
  // click() does nothing on a disabled button, so the signal is emitted by hand to show that its
  // handler copes with having no controller.
  Q_EMIT panel._gain_controller_button->clicked();
  EXPECT_EQ(panel.gainControllerWindow(), nullptr);

  // The local pointer has to stay alive to the end of the test, since the panel finds the
  // controller only while it lives.
  auto controller = gainControllerFor(cam);
  ASSERT_TRUE(controller);
  panel.updateControlsFromCamera();
  EXPECT_TRUE(panel._auto_brightness_checkbox->isEnabled());
  EXPECT_TRUE(panel._gain_controller_button->isEnabled());
  EXPECT_FALSE(panel._auto_brightness_checkbox->isChecked());
  panel._auto_brightness_checkbox->click();
  EXPECT_TRUE(controller->enabled.value());
  panel._auto_brightness_checkbox->click();
  EXPECT_FALSE(controller->enabled.value());

  panel._gain_controller_button->click();
  ASSERT_NE(panel.gainControllerWindow(), nullptr);
  EXPECT_EQ(panel.gainControllerWindow()->windowTitle(), QString::fromStdString(controller->typeName()));
  EXPECT_TRUE(panel.gainControllerWindow()->isVisible());
}

// Each window button is pressed twice, and the second press must give the same pointer. The
// lighting window has one tab for each light of the controller, in index order.
TEST(CameraControlPanelTest, ControllerAndLightingWindowsAreMadeOnce)
{
  panel_testing::PromptRecorder prompts;
  Panel dark(camera({1}, 1, 0), true);
  EXPECT_FALSE(dark._lights_button->isEnabled());

  auto cam = camera();
  Panel panel(cam, true);
  EXPECT_TRUE(panel._lights_button->isEnabled());
  panel._lights_button->click();
  QWidget* window = panel.lightingWindow();
  ASSERT_NE(window, nullptr);
  panel._lights_button->click();
  EXPECT_EQ(panel.lightingWindow(), window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Lighting Options"));
  auto* tabs = window->findChild<QTabWidget*>();
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("L0"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("L1"));

  panel._camera_controller_button->click();
  QWidget* controllerWindow = panel.cameraControllerWindow();
  ASSERT_NE(controllerWindow, nullptr);
  panel._camera_controller_button->click();
  EXPECT_EQ(panel.cameraControllerWindow(), controllerWindow);
  EXPECT_EQ(controllerWindow->windowTitle(), QStringLiteral("LightsController"));
}

/// The rightmost pixel along the row whose colour is the highlight's blue, or -1.
int rightmostHighlight(const QImage& picture, int y, int left, int right)
{
  // The scan runs on to the right edge without stopping at a gap, so the last match wins; -1 stays
  // when nothing matches. Grey pixels never match, as their blue equals their red.
  int found = -1;
  for (int x = left; x <= right; ++x) {
    const QRgb c = picture.pixel(x, y);
    if (qBlue(c) > qRed(c) + 60)
      found = x;
  }
  return found;
}

// The darkest pixel stands for the text's colour, as the text is darker than the button around it.
// An empty rectangle gives 255.
int darkestGray(const QImage& picture, const QRect& rect)
{
  int darkest = 255;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      darkest = std::min(darkest, qGray(picture.pixel(x, y)));
  return darkest;
}

// The camera has no lights, so the lights button is disabled while the controller button is not;
// their text can be compared in the same picture.
TEST(CameraControlPanelTest, PictureShowsTheBrightnessHandleAndTheDisabledLightsButton)
{
  auto cam = camera({1}, 1, 0);
  Panel panel(cam, true);
  panel.resize(480, 260);
  panel.show();

  struct Case
  {
    float brightness;
    double lowFraction, highFraction; // where the filled groove ends, as a fraction of the slider
    const char* suffix;
  };
  // At 0 the groove may show no highlight at all, which counts as -0.5 below; the lower limit of
  // -1.0 lets that pass. At 50 the same -0.5 would fail.
  const Case cases[] = {{50.0f, 0.4, 0.6, "_50"}, {0.0f, -1.0, 0.1, "_0"}};
  for (const Case& c : cases) {
    cam->setImageBrightness(c.brightness);
    panel.updateControlsFromCamera();
    const QImage picture = display_testing::grabPicture(panel, c.suffix);
    // The slider's place is mapped to the panel because the picture's coordinates are the panel's.
    const QRect slider(panel._brightness_slider->mapTo(&panel, QPoint(0, 0)), panel._brightness_slider->size());
    const int end = rightmostHighlight(picture, slider.center().y(), slider.left(), slider.right());
    const double fraction = end < 0 ? -0.5 : double(end - slider.left()) / slider.width();
    EXPECT_GT(fraction, c.lowFraction) << c.brightness;
    EXPECT_LT(fraction, c.highFraction) << c.brightness;

    // Trimming 4 pixels from each side keeps the button's frame out of the darkness comparison.
    const auto rectOf = [&](QWidget* w) { return QRect(w->mapTo(&panel, QPoint(0, 0)), w->size()).adjusted(4, 4, -4, -4); };
    EXPECT_GT(darkestGray(picture, rectOf(panel._lights_button)),
              darkestGray(picture, rectOf(panel._camera_controller_button)) + 40)
        << "the disabled button's text is drawn lighter";
  }
}

} // namespace camera_control_panel_test
