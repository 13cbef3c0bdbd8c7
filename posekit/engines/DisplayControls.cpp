/*
 * Keeps one display's settings in step with the display and with the engine's display processor.
 * The constructor puts the parameters under one lock, builds the traits and registers the display.
 * Later changes arrive in notifyParameterChanged, which passes on a colour mode or pen width
 * directly and otherwise has applyTraits rebuild the traits. setDisplayProcessor repeats the
 * registration with a new processor.
 */
#include "posekit/engines/DisplayControls.h"

#include "posekit/engines/detail/QtColours.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/DisplayProcessor.h"

#include <initializer_list>

namespace ov::engine {

DisplayControls::DisplayControls(std::shared_ptr<VideoPipePack::DisplayProcessor> processor,
                                 videoLib::VideoDisplay& display)
    : DisplayControls(std::move(processor), display, display)
{
}

DisplayControls::DisplayControls(std::shared_ptr<VideoPipePack::DisplayProcessor> processor,
                                 videoLib::VideoDisplayInterface& display, VideoPipePack::DisplayInterface& shown)
    : _processor(std::move(processor)), _display(display), _shown(shown), _faceMask(true, "Face Mask"),
      _reference(false, "Reference"), _landmarks(true, "Landmarks"), _features(false, "Features"),
      _debugInfo(false, "Debug Info"), _performance(true, "Performance"),
      _framerateDivisor(1, 1, 4, "Framerate Divisor"), _frameNumbers(false, "Frame Numbers"),
      _mirror(true, "Mirror"), _penWidth(1, 1, 5, "Pen Width"),
      _colorMode(0, {{"Normal", 0}, {"Gray", 1}}, "Color Mode"), _paintHidden(false, "Paint Hidden")
{
  // A change of any setting rebuilds the traits from all of them: one lock for the tree.
  shareLockWithParameters();
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_reference, &_landmarks, &_faceMask, &_performance, &_frameNumbers, &_mirror, &_penWidth,
           &_framerateDivisor, &_colorMode})
    addParameter(parameter, true);
  // Not listed, but their changes reach the controls like the others'.
  for (Property::ParameterBase* parameter :
       std::initializer_list<Property::ParameterBase*>{&_features, &_debugInfo, &_paintHidden})
    parameter->setParent(this);
  // Has to come before addDisplay, which hands over _traits; until this call they reflect none of
  // the settings.
  applyTraits();
  _display.setColorMode(_colorMode.value());
  // With no processor the settings are just kept; setDisplayProcessor passes them on when one
  // arrives.
  if (_processor) {
    _processor->globalPenWidth.set(_penWidth.value());
    _processor->addDisplay(&_shown, _traits);
  }
}

DisplayControls::~DisplayControls() = default;

void DisplayControls::setDisplayProcessor(std::shared_ptr<VideoPipePack::DisplayProcessor> processor)
{
  // The parameters share this lock, so no setting can change between the swap and the
  // registration.
  ov::thread::Lock lock(&_mutex);
  _processor = std::move(processor);
  _display.setColorMode(_colorMode.value());
  if (_processor) {
    _processor->globalPenWidth.set(_penWidth.value());
    // No rebuild is needed: the constructor built _traits, and each later change of a setting they
    // depend on goes through applyTraits.
    _processor->addDisplay(&_shown, _traits);
  }
}

void DisplayControls::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(&_mutex);
  // Colour mode and pen width are not part of the traits, so these two branches leave _traits
  // alone.
  if (parameter == &_colorMode) {
    _display.setColorMode(_colorMode.value());
  } else if (parameter == &_penWidth) {
    if (_processor)
      _processor->globalPenWidth.set(_penWidth.value());
  } else {
    // One changed setting replaces the whole set, and the processor then gets all of it for a
    // display it already has.
    applyTraits();
    if (_processor)
      _processor->setDisplayTraits(&_shown, _traits);
  }
}

VideoPipePack::RawImageDisplayTraits DisplayControls::traits() const
{
  ov::thread::Lock lock(&_mutex);
  return _traits;
}

void DisplayControls::applyTraits()
{
  using Traits = VideoPipePack::ImageDisplayTraits;
  // notifyParameterChanged already holds this mutex when it calls here, so the mutex must stay
  // recursive.
  ov::thread::Lock lock(&_mutex);
  VideoPipePack::RawImageDisplayTraits traits;
  traits.frameDivisor = _framerateDivisor.value();
  // With the defaults only mirror is on, giving 2; switching on frame numbers gives 2 | 16 = 18,
  // and painting while hidden as well gives 22.
  traits.flags = (_mirror.value() ? Traits::MIRROR : 0u) | (_paintHidden.value() ? Traits::PAINT_HIDDEN : 0u) |
                 (_frameNumbers.value() ? Traits::FRAME_NUMBER : 0u);
  traits.textPlacement = videoLib::OverlayTextStyle{};
  traits.textPlacement.fontSize = 1;
  traits.textPlacement.background = true;
  traits.textColour = detail::kGreen;
  traits.cameraIndex = 0;
  // Layers not assigned below, such as 1 and 2, stay off. With the defaults, layers 0, 3 and 6 end
  // up on, and 4 and 5 off.
  traits.layerSelection.fill(false);
  traits.layerSelection[5] = _reference.value();
  traits.layerSelection[6] = _landmarks.value();
  traits.layerSelection[3] = _faceMask.value();
  traits.layerSelection[4] = _features.value();
  traits.layerSelection[0] = _performance.value();
  _traits = traits;
}

} // namespace ov::engine
