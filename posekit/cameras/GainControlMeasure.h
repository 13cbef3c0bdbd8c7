#pragma once
// GainControllerPack::GainControlMeasure: what a pipeline processor that looks
// at the images offers a gain controller - per camera index, whether it has a
// current brightness reading and what it is, on its own brightness scale.
//
// The controller sets `controller` when the measure is attached and clears it
// when it shuts its loop down; neither owns the other, and either may go
// first. A measure destroyed while attached detaches itself from every
// controller that holds it, under each controller's lock, so a cycle never
// reads a measure that is gone. A controller shut down first clears the
// back-pointers that point at it and forgets its measures.
//
// Threading: the operations are called from the controller's loop thread;
// implementers guard their readings with locks of their own. A measure whose
// readings a running loop may be reading calls detachFromGainControllers first
// in its own destructor: by the time this base's destructor runs, the derived
// part the cycle would call is already gone.

#include <vector>

namespace GainControllerPack {

class GainControllerBase;

struct BrightnessReading {
  bool valid = false;
  float brightness = 0.0f;
};

class GainControlMeasure
{
public:
  GainControlMeasure() = default;
  /// A copy starts unattached: attachments belong to the object a controller was given.
  GainControlMeasure(const GainControlMeasure&) noexcept {}
  GainControlMeasure& operator=(const GainControlMeasure&) noexcept { return *this; }
  /// Detaches the measure (see detachFromGainControllers).
  virtual ~GainControlMeasure();

  /// Frames per second at which new readings arrive.
  virtual float measureRate() const = 0;
  /// A second per-camera value; the controllers here do not use it.
  virtual float secondaryValue(int cameraIndex) const = 0;
  virtual BrightnessReading brightness(int cameraIndex) const = 0;
  virtual float maxBrightness(int cameraIndex) const = 0;
  virtual float minBrightness(int cameraIndex) const = 0;

  /// The controller the measure is attached to, or null.
  GainControllerBase* controller = nullptr;

protected:
  /// Removes every entry of this measure from every controller holding it, waiting for a
  /// cycle that is reading it, and clears `controller`; may be called again.
  /// - ensures: no controller holds the measure.
  void detachFromGainControllers() noexcept;

private:
  friend class GainControllerBase;
  // The controllers holding at least one entry of this measure; guarded, like
  // `controller`, by the controllers' shared attachment lock.
  std::vector<GainControllerBase*> _heldBy;
};

} // namespace GainControllerPack
