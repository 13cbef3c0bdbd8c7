#pragma once
// CameraPack::CameraControlPanel: the dialog that shows one camera's model
// and video format and steers its exposure mode, infrared reflection
// reduction, automatic brightness (its gain controller) and image brightness.
// It opens settings panels over the camera's controller, its gain controller
// and its strobe lights ("Lighting Options", one tab per light), each created
// on first use. A one-second timer keeps the controls in step with the camera;
// updates made from the camera do not write back to it.
//
//   auto* panel = CameraPack::createCameraControlPanel(camera, nullptr, "", Qt::Dialog);
//   panel->show();
//
// Cameras here have no driver dialog of their own, so "Driver Controls..."
// is enabled only for a camera that says it has one.
//
// Ownership: the panel shares the camera and owns its timer and windows. GUI
// thread only; the camera and controllers take their own locks.

#include "ui_CameraControlPanel.h"

#include <QDialog>

#include <memory>

class QTimer;
class QTabWidget;

namespace PropertyView {
class ControlPanelWidget;
}

namespace GainControllerPack {
class GainControllerBase;
}

namespace CameraPack {

class Camera;

class CameraControlPanel : public QDialog, public Ui::CameraControlPanelUIC
{
  Q_OBJECT

public:
  /// Not modal. showControllerButtons shows or hides the three controller buttons.
  /// - requires: camera is not null ("Precondition failure: _camera").
  CameraControlPanel(std::shared_ptr<Camera> camera, bool showControllerButtons, QWidget* parent = nullptr,
                     const char* name = nullptr, Qt::WindowFlags f = Qt::Dialog);
  ~CameraControlPanel() override;

  const std::shared_ptr<Camera>& camera() const { return _camera; }
  QTimer* refreshTimer() const { return _timer; }
  /// The windows opened so far (null before their first use).
  QWidget* cameraControllerWindow() const;
  QWidget* gainControllerWindow() const;
  QWidget* lightingWindow() const { return _lightingWindow; }

public Q_SLOTS:
  /// Reads brightness, exposure and automatic brightness back from the camera.
  void updateControlsFromCamera();

private Q_SLOTS:
  virtual void exposureModeChanged(int index);
  virtual void imageBrightnessChanged(int slider_value);
  virtual void autoBrightnessChanged(bool enabled);
  virtual void cameraControllerButtonClicked();
  virtual void gainControllerButtonClicked();
  virtual void driverControlPanelButtonClicked();
  virtual void lightsButtonClicked();
  virtual void reduceReflectionsChanged(bool enabled);

private:
  void updateBrightness();
  void updateExposure();
  void updateAutoBrightness();

  std::shared_ptr<Camera> _camera;
  QTimer* _timer = nullptr;
  PropertyView::ControlPanelWidget* _cameraControllerPanel = nullptr;
  PropertyView::ControlPanelWidget* _gainControllerPanel = nullptr;
  // Kept while its window exists, which edits it.
  std::shared_ptr<GainControllerPack::GainControllerBase> _gainController;
  QDialog* _lightingWindow = nullptr;
};

/// A new panel without the controller buttons; the caller owns and shows it.
CameraControlPanel* createCameraControlPanel(std::shared_ptr<Camera> camera, QWidget* parent = nullptr,
                                             const char* name = nullptr, Qt::WindowFlags f = Qt::Dialog);

} // namespace CameraPack
