#pragma once
// GainControllerPack::GainControlMeasure: what a pipeline processor that looks
// at the images offers a gain controller - per camera index, whether it has a
// current brightness reading and what it is, on its own brightness scale.
//
// The controller sets `controller` when the measure is attached and clears it
// when it shuts its loop down; neither owns the other.
//
// Threading: the operations are called from the controller's loop thread;
// implementers guard their readings with locks of their own.

namespace GainControllerPack {

class GainControllerBase;

struct BrightnessReading {
  bool valid = false;
  float brightness = 0.0f;
};

class GainControlMeasure
{
public:
  virtual ~GainControlMeasure() = default;

  /// Frames per second at which new readings arrive.
  virtual float measureRate() const = 0;
  /// A second per-camera value; the controllers here do not use it.
  virtual float secondaryValue(int cameraIndex) const = 0;
  virtual BrightnessReading brightness(int cameraIndex) const = 0;
  virtual float maxBrightness(int cameraIndex) const = 0;
  virtual float minBrightness(int cameraIndex) const = 0;

  /// The controller the measure is attached to, or null.
  GainControllerBase* controller = nullptr;
};

} // namespace GainControllerPack
