#pragma once
// ov::engine::DisplayControls: the settings of one video display registered with an
// engine: which overlay layers it shows ("Performance" layer 0, "Face Mask" 3, "Features"
// 4, "Reference" 5, "Landmarks" 6), mirror, every n-th frame, frame numbers, pen width,
// colour mode and painting while hidden. They become the display's traits at the
// engine's display processor (flag word: 2 mirror, 4 paint hidden, 16 frame numbers),
// its pen width there, and the display's colour mode.
//
// Nine parameters are the tree's visible children, in this order: "Reference",
// "Landmarks", "Face Mask", "Performance", "Frame Numbers", "Mirror", "Pen Width",
// "Framerate Divisor", "Color Mode". "Features", "Debug Info" and "Paint Hidden" are
// members with accessors, not listed, so panels and configuration files do not show
// them; their changes take effect all the same.
//
// Ownership: the display processor is shared with the engine and may be empty; the
// display is not owned and must outlive the controls (the engine forgets the controls
// when the display is unregistered).
//
// Threading: changes come from client and user-interface threads under the controls'
// recursive mutex, the lock of the tree and its parameters; they call into the display
// processor, which takes its own lock, and into the display, which takes its own.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/ImageDisplayTraits.h"

#include <memory>

namespace VideoPipePack {
class DisplayInterface;
class DisplayProcessor;
} // namespace VideoPipePack

namespace videoLib {
class VideoDisplay;
class VideoDisplayInterface;
} // namespace videoLib

namespace ov::engine {

class DisplayControls : public Property::ParameterParent
{
public:
  /// The controls of an engine's video display, which is both the display and what the
  /// display processor feeds.
  DisplayControls(std::shared_ptr<VideoPipePack::DisplayProcessor> processor, videoLib::VideoDisplay& display);
  /// The defaults, applied: the display's colour mode and, with a processor, its pen
  /// width and the display added with the traits. `shown` is what the processor feeds
  /// for `display`.
  DisplayControls(std::shared_ptr<VideoPipePack::DisplayProcessor> processor,
                  videoLib::VideoDisplayInterface& display, VideoPipePack::DisplayInterface& shown);
  ~DisplayControls() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// The engine's new display processor (after it rebuilt its pipe), possibly empty: the
  /// display's colour mode, and with a processor its pen width and the display added.
  void setDisplayProcessor(std::shared_ptr<VideoPipePack::DisplayProcessor> processor);
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  Property::ParamBool& faceMask() { return _faceMask; }
  Property::ParamBool& reference() { return _reference; }
  Property::ParamBool& landmarks() { return _landmarks; }
  Property::ParamBool& features() { return _features; }
  Property::ParamBool& debugInfo() { return _debugInfo; }
  Property::ParamBool& performance() { return _performance; }
  Property::ParamInt& framerateDivisor() { return _framerateDivisor; }
  Property::ParamBool& frameNumbers() { return _frameNumbers; }
  Property::ParamBool& mirror() { return _mirror; }
  Property::ParamInt& penWidth() { return _penWidth; }
  Property::ParamEnum& colorMode() { return _colorMode; }
  Property::ParamBool& paintHidden() { return _paintHidden; }

  /// The traits built from the settings (a copy, under the lock).
  VideoPipePack::RawImageDisplayTraits traits() const;

private:
  /// Rebuilds the traits from the settings.
  void applyTraits();

  mutable ov::thread::Mutex _mutex;
  std::shared_ptr<VideoPipePack::DisplayProcessor> _processor;
  videoLib::VideoDisplayInterface& _display;
  VideoPipePack::DisplayInterface& _shown;
  Property::ParamBool _faceMask;
  Property::ParamBool _reference;
  Property::ParamBool _landmarks;
  Property::ParamBool _features;
  Property::ParamBool _debugInfo;
  Property::ParamBool _performance;
  Property::ParamInt _framerateDivisor;
  Property::ParamBool _frameNumbers;
  Property::ParamBool _mirror;
  Property::ParamInt _penWidth;
  Property::ParamEnum _colorMode;
  Property::ParamBool _paintHidden;
  VideoPipePack::RawImageDisplayTraits _traits;
};

} // namespace ov::engine
