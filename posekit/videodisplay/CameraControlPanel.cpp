/*
 * Couples one camera to the widgets of a dialog in both directions. The constructor fills the
 * labels and the mode list once and starts a timer, whose ticks copy brightness, exposure mode,
 * reflection setting and gain controller state from the camera into the widgets. User actions take
 * the opposite path: a slot writes to the camera and, for brightness, exposure and reflections,
 * reads it back so the widget shows what the camera accepted. The settings windows are built at
 * the first click, kept for later clicks and deleted in the destructor.
 */
#include "posekit/videodisplay/CameraControlPanel.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControllerBase.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/cameras/PiecewiseLinearMap.h"
#include "posekit/cameras/StrobeLight.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videodisplay/ControlPanelWidget.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace CameraPack {

namespace {

constexpr int kRefreshPeriodMs = 1000;
// The one exposure mode in which the reduce-reflections checkbox is enabled.
constexpr int kInfraredMode = 5;

// Asks the factory on each call instead of keeping the answer, so a controller that appears later
// is noticed at the next timer tick. The result may be null, and callers test for it.
std::shared_ptr<GainControllerPack::GainControllerBase> gainControllerOf(const std::shared_ptr<Camera>& camera)
{
  return GainControllerPack::GainControllerFactoryHolder::instance().controllerForCamera(camera);
}

// The window gets no parent, so Qt deletes it with nothing else: the caller must. It holds a plain
// pointer to the tree, which has to outlive it.
PropertyView::ControlPanelWidget* settingsWindow(Property::ParameterParent& tree, const std::string& title)
{
  auto* panel = new PropertyView::ControlPanelWidget(&tree, nullptr, "", Qt::Dialog);
  panel->setWindowTitle(QString::fromStdString(title));
  return panel;
}

void showAndRaise(QWidget* window)
{
  window->show();
  window->raise();
}

} // namespace

CameraControlPanel::CameraControlPanel(std::shared_ptr<Camera> camera, bool showControllerButtons,
                                       QWidget* parent, const char* name, Qt::WindowFlags f)
    : QDialog(parent, f), _camera(std::move(camera))
{
  DEBUG_PRECONDITION(_camera);
  setModal(false);
  setupUi(this);
  if (name != nullptr && *name != '\0')
    setObjectName(QString::fromLatin1(name));

  _camera_model_label->setText(_camera->modelName().qString());
  _video_format_label->setText(QString::fromStdString(_camera->currentVideoFormat().toString()));
  _driver_controls_button->setEnabled(_camera->hasDriverControlPanel());

  const std::vector<int> modes = _camera->exposureModes();
  {
    // Clearing and refilling the list moves the combo's current index; blocked, this cannot pass
    // for a user's choice of mode.
    const QSignalBlocker blocker(_exposure_mode_cb);
    _exposure_mode_cb->clear();
    for (int mode : modes)
      _exposure_mode_cb->addItem(QString::fromStdString(_camera->exposureModeName(mode)));
  }
  _exposure_mode_cb->setEnabled(modes.size() > 1);
  _reduce_reflections_checkbox->setEnabled(_camera->exposureMode() == kInfraredMode);

  _camera_controller_button->setVisible(showControllerButtons);
  _gain_controller_button->setVisible(showControllerButtons);
  _lights_button->setVisible(showControllerButtons);
  // The short circuit matters: the controller is fetched only when one is set.
  _lights_button->setEnabled(_camera->cameraControllerSet() && _camera->cameraController().numStrobeLights() > 0);

  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, &CameraControlPanel::updateControlsFromCamera);
  _timer->start(kRefreshPeriodMs);
}

// The three windows have no parent, so they are deleted here. The gain controller's window goes
// before _gainController is released, because the window edits that object through a plain
// pointer. _camera, a member, is released only after this body.
CameraControlPanel::~CameraControlPanel()
{
  delete _lightingWindow;
  delete _gainControllerPanel;
  delete _cameraControllerPanel;
  delete _timer;
  _gainController.reset();
}

QWidget* CameraControlPanel::cameraControllerWindow() const { return _cameraControllerPanel; }

QWidget* CameraControlPanel::gainControllerWindow() const { return _gainControllerPanel; }

void CameraControlPanel::updateBrightness()
{
  const double brightness = _camera->imageBrightness();
  _brightness_lcd->display(brightness);
  // Maps 0 to 100 percent onto the slider's own range. With a slider from 0 to 10, a brightness of
  // 25 gives 2.5 and rounds to 2, while 35 gives 3.5 and rounds to 4.
  const double mapped = GainControllerPack::piecewiseLinearMap(brightness, 0.0, 100.0, _brightness_slider->minimum(),
                                                               _brightness_slider->maximum());
  // Converting NaN or infinity to int is undefined, so the slider then keeps its position.
  if (!std::isfinite(mapped))
    return;
  const int position = static_cast<int>(std::nearbyint(mapped)); // halves to even
  if (position != _brightness_slider->value()) {
    // A position read from the camera is not written back to it.
    const QSignalBlocker blocker(_brightness_slider);
    _brightness_slider->setValue(position);
  }
}

void CameraControlPanel::updateExposure()
{
  const int mode = _camera->exposureMode();
  _reduce_reflections_checkbox->setEnabled(mode == kInfraredMode);
  {
    const QSignalBlocker blocker(_reduce_reflections_checkbox);
    _reduce_reflections_checkbox->setChecked(_camera->reflectionMinimize());
  }
  const std::vector<int> modes = _camera->exposureModes();
  // The camera reports a mode value, while the combo needs a list position. With modes {0, 2, 5},
  // mode 5 selects entry 2. This relies on the combo having been filled in the order of
  // exposureModes(). A mode that is not listed leaves the selection alone.
  const auto found = std::find(modes.begin(), modes.end(), mode);
  if (found != modes.end()) {
    const int index = static_cast<int>(found - modes.begin());
    if (index != _exposure_mode_cb->currentIndex())
      _exposure_mode_cb->setCurrentIndex(index);
  }
}

void CameraControlPanel::updateAutoBrightness()
{
  // Without a gain controller the checkbox is both disabled and unchecked, so it cannot keep a
  // stale tick.
  const auto controller = gainControllerOf(_camera);
  _auto_brightness_checkbox->setEnabled(controller != nullptr);
  {
    const QSignalBlocker blocker(_auto_brightness_checkbox);
    _auto_brightness_checkbox->setChecked(controller != nullptr && controller->enabled.value());
  }
  _gain_controller_button->setEnabled(controller != nullptr);
}

void CameraControlPanel::updateControlsFromCamera()
{
  updateBrightness();
  updateExposure();
  updateAutoBrightness();
  // Handling pending events here means other slots can run before this one returns, so code added
  // after this call must not rely on state read above it.
  if (_camera->typeName() == DirectShowCamera::kTypeName)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CameraControlPanel::exposureModeChanged(int index)
{
  // The modes are read again and the index checked, since an empty combo reports -1 and the list
  // may differ from the one the combo was filled with. The read-back that follows runs even when
  // nothing was set.
  const std::vector<int> modes = _camera->exposureModes();
  if (index >= 0 && static_cast<std::size_t>(index) < modes.size())
    _camera->setExposureMode(modes[static_cast<std::size_t>(index)]);
  updateExposure();
}

void CameraControlPanel::imageBrightnessChanged(int slider_value)
{
  // The inverse of the mapping in updateBrightness: on a slider from 0 to 10, position 3 asks for
  // 30 percent. The read-back then moves the slider to the brightness the camera reports.
  const double percent = GainControllerPack::piecewiseLinearMap(slider_value, _brightness_slider->minimum(),
                                                                _brightness_slider->maximum(), 0.0, 100.0);
  _camera->setImageBrightness(static_cast<float>(percent));
  updateBrightness();
}

void CameraControlPanel::autoBrightnessChanged(bool enabled)
{
  if (const auto controller = gainControllerOf(_camera))
    controller->enabled.set(enabled, true, false);
}

void CameraControlPanel::reduceReflectionsChanged(bool enabled)
{
  if (_camera->reflectionMinimize() != enabled)
    _camera->setReflectionMinimize(enabled);
  // Shows the camera's own state after the write, so a setting it did not take does not stay
  // ticked. The blocker keeps this correction from coming back as another change.
  const QSignalBlocker blocker(_reduce_reflections_checkbox);
  _reduce_reflections_checkbox->setChecked(_camera->reflectionMinimize());
}

void CameraControlPanel::driverControlPanelButtonClicked() { _camera->showDriverControlPanel(nullptr); }

void CameraControlPanel::cameraControllerButtonClicked()
{
  if (!_camera->cameraControllerSet())
    return;
  // Closing the window only hides it, so later clicks bring back the same one.
  if (_cameraControllerPanel == nullptr) {
    CameraController& controller = _camera->cameraController();
    _cameraControllerPanel = settingsWindow(controller, controller.typeName());
  }
  showAndRaise(_cameraControllerPanel);
}

void CameraControlPanel::gainControllerButtonClicked()
{
  if (_gainControllerPanel == nullptr) {
    // The shared pointer is stored before the window is built, to keep the controller alive for as
    // long as the window points at it. If there is no controller yet, nothing is created and the
    // next click tries again.
    _gainController = gainControllerOf(_camera);
    if (!_gainController)
      return;
    _gainControllerPanel = settingsWindow(*_gainController, _gainController->typeName());
  }
  showAndRaise(_gainControllerPanel);
}

void CameraControlPanel::lightsButtonClicked()
{
  if (_lightingWindow == nullptr) {
    _lightingWindow = new QDialog(nullptr);
    _lightingWindow->setWindowTitle(QStringLiteral("Lighting Options"));
    auto* layout = new QVBoxLayout(_lightingWindow);
    auto* tabs = new QTabWidget(_lightingWindow);
    layout->addWidget(tabs);
    if (_camera->cameraControllerSet()) {
      CameraController& controller = _camera->cameraController();
      // Tabs are made once, for the lights present at the first click, and are titled L0, L1 and
      // so on. The tab widget takes ownership of each page.
      for (int i = 0; i < controller.numStrobeLights(); ++i)
        tabs->addTab(new PropertyView::ControlPanelWidget(&controller.strobeLight(i)), QStringLiteral("L%1").arg(i));
    }
  }
  showAndRaise(_lightingWindow);
}

CameraControlPanel* createCameraControlPanel(std::shared_ptr<Camera> camera, QWidget* parent, const char* name,
                                             Qt::WindowFlags f)
{
  return new CameraControlPanel(std::move(camera), false, parent, name, f);
}

} // namespace CameraPack
