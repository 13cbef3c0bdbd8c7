/*
 * Translates parameter changes into register writes on the camera and its image sensor, and fills
 * the parameters from those registers at construction. A sensor register takes two steps,
 * selecting it and then moving its value, which readRegister and writeRegister combine. After
 * construction, changes enter through handleChange, which picks the register work by parameter and
 * ends by refreshing the read-only states. Both shutter widths are also kept as fractions of the
 * total width, so that a new shutter speed can rescale them.
 */
#include "posekit/cameras/FireFlyMVCameraController.h"

#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyStrobeLight.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <cstdio>
#include <string>

namespace CameraPack {

namespace {

constexpr std::uint32_t kSensorSelectRegister = 0x1A00;
constexpr std::uint32_t kSensorValueRegister = 0x1A04;
constexpr std::uint32_t kControlRegister = 0x11F8;
constexpr int kShutterProperty = 12;

/// The value in hexadecimal, padded with blanks to `width` characters.
std::string hex(std::uint32_t value, int width = 0)
{
  char text[16];
  std::snprintf(text, sizeof text, "%*x", width, value);
  return text;
}

int bits(std::uint32_t value, int shift, std::uint32_t mask)
{
  // The shift comes before the mask, so the mask describes the field at bit 0: bits(0x135, 4, 0xF)
  // is 0x13 & 0xF, which gives 3.
  return static_cast<int>((value >> shift) & mask);
}

} // namespace

FireFlyMVCameraController::FireFlyMVCameraController(PtGreyCamera& camera)
    : PtGreyCameraController(camera), kneePointAutoAdjust(true, "Knee Point Auto Adjust"),
      verticalBlank(4, 4, 100, "Vertical Blank"), t2Ratio(0, 0, 7, "T2 Ratio"), t3Ratio(0, 0, 7, "T3 Ratio"),
      shutterWidth1(1, 1, 531, "Shutter Width 1"), shutterWidth2(1, 1, 531, "Shutter Width 2"),
      totalShutterWidth(1, 1, 531, "Total Shutter Width", true, false, true), rowFlip(false, "Row Flip"),
      columnFlip(false, "Column Flip"), flipVideo(false, "Flip Video"), vrefAdcControl(0, 0, 7, "Vref ADC Control"),
      v1Control(0, 0, 31, "V1 Control"), v2Control(0, 0, 31, "V2 Control"), v3Control(0, 0, 31, "V3 Control")
{
  Property::ParameterBase* const own[] = {&kneePointAutoAdjust, &verticalBlank,  &t2Ratio,    &t3Ratio,
                                          &shutterWidth1,       &shutterWidth2,  &totalShutterWidth,
                                          &rowFlip,             &columnFlip,     &flipVideo,  &vrefAdcControl,
                                          &v1Control,           &v2Control,      &v3Control};
  for (Property::ParameterBase* parameter : own)
    addParameter(parameter, true);
  highDynamicRange.setActive(true);
  highDynamicRange.setHidden(false);
  highDynamicRange.setReadOnly(false);

  setCameraRegister(kControlRegister, getCameraRegister(kControlRegister) | 0xE0000000u);
  // The four pin registers lie 0x10 apart, from 0x1110 to 0x1140. Lights are appended in pin
  // order, so a list index is not a pin number: with only pins 1 and 3 enabled, strobeLight(1) is
  // the light of pin 3.
  for (int pin = 0; pin < 4; ++pin) {
    if ((getCameraRegister(0x1110u + 0x10u * static_cast<std::uint32_t>(pin)) & 0x80000000u) == 0)
      continue;
    Debug::logMessage("GPIO" + std::to_string(pin) + " pin is enabled", DEBUG_CODE_LOCATION);
    _strobe_lights.push_back(std::make_shared<PtGrey::PtGreyStrobeLight>(*this, pin));
  }
  initParameterStates();
}

FireFlyMVCameraController::~FireFlyMVCameraController()
{
  // The lights were given a reference to this controller, so the list is emptied while the
  // controller is still whole.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _strobe_lights.clear();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& FireFlyMVCameraController::typeName() const
{
  static const std::string name = "FireFlyMVCameraController";
  return name;
}

int FireFlyMVCameraController::numStrobeLights() const
{
  return static_cast<int>(_strobe_lights.size());
}

const StrobeLight& FireFlyMVCameraController::strobeLight(int index) const
{
  DEBUG_PRECONDITION(index >= 0);
  DEBUG_PRECONDITION(index < (int)_strobe_lights.size());
  return *_strobe_lights[static_cast<std::size_t>(index)];
}

StrobeLight& FireFlyMVCameraController::strobeLight(int index)
{
  DEBUG_PRECONDITION(index >= 0);
  DEBUG_PRECONDITION(index < (int)_strobe_lights.size());
  return *_strobe_lights[static_cast<std::size_t>(index)];
}

void FireFlyMVCameraController::selectSensorRegister(std::uint32_t sensorRegister)
{
  // The selection is read back, and _currentSensorRegister moves only when the number matches.
  // That field serves the error text of setSensorRegister; it is not used to skip a selection.
  std::uint32_t confirmed = 0;
  if (context().setCameraRegister(kSensorSelectRegister, sensorRegister) &&
      context().getCameraRegister(kSensorSelectRegister, confirmed) && confirmed == sensorRegister)
    _currentSensorRegister = sensorRegister;
}

std::uint32_t FireFlyMVCameraController::readSensorRegister()
{
  std::uint32_t value = 0;
  return context().getCameraRegister(kSensorValueRegister, value) ? value : 0;
}

void FireFlyMVCameraController::setSensorRegister(std::uint32_t value)
{
  if (!context().setCameraRegister(kSensorValueRegister, value))
    Debug::logMessage("Error setting the value 0x" + hex(value) + " to the register 0x" +
                          hex(_currentSensorRegister, 2),
                      DEBUG_CODE_LOCATION);
}

std::uint32_t FireFlyMVCameraController::readRegister(std::uint32_t sensorRegister)
{
  selectSensorRegister(sensorRegister);
  // The inherited getCameraRegister throws, whereas the context's reports failure by its return
  // value. Other exception types pass through.
  try {
    return getCameraRegister(kSensorValueRegister);
  } catch (const Debug::Error<CameraController>&) {
    Debug::logMessage("Failed reading a value from the register 0x" + hex(sensorRegister, 2), DEBUG_CODE_LOCATION);
    return 0;
  }
}

void FireFlyMVCameraController::writeRegister(std::uint32_t sensorRegister, std::uint32_t value)
{
  selectSensorRegister(sensorRegister);
  setSensorRegister(value);
}

void FireFlyMVCameraController::initParameterStates()
{
  highDynamicRange.setDefault(bits(readRegister(0x0F), 6, 1) != 0);
  // One read serves three fields: 0x135 means the automatic knee point is on (bit 8), T2 is 5 (low
  // four bits) and T3 is 3 (next four).
  const std::uint32_t knee = readRegister(0x0A);
  kneePointAutoAdjust.setDefault(bits(knee, 8, 1) != 0);
  t2Ratio.setDefault(bits(knee, 0, 0xF));
  t3Ratio.setDefault(bits(knee, 4, 0xF));
  verticalBlank.setDefault(bits(readRegister(0x06), 0, 0x7FFF));
  shutterWidth1.setDefault(bits(readRegister(0x08), 0, 0x7FFF));
  shutterWidth2.setDefault(bits(readRegister(0x09), 0, 0x7FFF));
  long valueA = 0;
  long valueB = 0;
  bool autoMode = false;
  // If the property cannot be read, the total width keeps the value it was constructed with.
  if (context().getCameraProperty(kShutterProperty, valueA, valueB, autoMode))
    totalShutterWidth.setDefault(static_cast<int>(valueA));
  const std::uint32_t flips = readRegister(0x0D);
  // The bits are inverted: a clear bit 4 or 5 means flipped, which is why flip clears bits to
  // switch on.
  rowFlip.setDefault(bits(flips, 4, 1) == 0);
  columnFlip.setDefault(bits(flips, 5, 1) == 0);
  flipVideo.setDefault(false);
  vrefAdcControl.setDefault(bits(readRegister(0x2C), 0, 0x7));
  v1Control.setDefault(bits(readRegister(0x31), 0, 0x1F));
  v2Control.setDefault(bits(readRegister(0x32), 0, 0x1F));
  // Enforces v1 >= v2 >= v3, so v2 has to be settled before v3 is compared with it. Registers
  // holding 10, 14 and 12 end as 10, 10 and 10; a lowered value is written back so that sensor and
  // parameter agree.
  if (v2Control.value() > v1Control.value()) {
    v2Control.set(v1Control.value(), false, true);
    writeRegister(0x32, static_cast<std::uint32_t>(v2Control.value()));
  }
  v3Control.setDefault(bits(readRegister(0x33), 0, 0x1F));
  if (v3Control.value() > v2Control.value()) {
    v3Control.set(v2Control.value(), false, true);
    writeRegister(0x33, static_cast<std::uint32_t>(v3Control.value()));
  }
  updateHdrReadOnlyStates();
}

void FireFlyMVCameraController::handleChange(Property::ParameterBase* parameter)
{
  const auto value = [](const Property::ParamInt& p) { return static_cast<std::uint32_t>(p.value()); };
  if (parameter == &highDynamicRange) {
    // Switching on sets bit 8 of register 0xC2 before bit 6 of 0x0F. Switching off clears bit 6
    // and leaves 0xC2 as it is; the mask 0xBF also clears everything above bit 7.
    const bool on = highDynamicRange.value();
    if (on)
      writeRegister(0xC2, readRegister(0xC2) | 0x100u);
    const std::uint32_t old = readRegister(0x0F);
    writeRegister(0x0F, on ? (old | 0x40u) : (old & 0xBFu));
  } else if (parameter == &kneePointAutoAdjust) {
    const std::uint32_t old = readRegister(0x0A);
    writeRegister(0x0A, kneePointAutoAdjust.value() ? (old | 0x100u) : (old & 0xEFFu));
  } else if (parameter == &t2Ratio) {
    // T2, T3 and the automatic bit share register 0x0A, so each write starts from the present
    // content. Setting T3 to 6 turns 0x135 into 0x105 and then 0x165, which leaves T2 at 5.
    writeRegister(0x0A, (readRegister(0x0A) & 0xFF0u) | value(t2Ratio));
  } else if (parameter == &t3Ratio) {
    writeRegister(0x0A, (readRegister(0x0A) & 0xF0Fu) | (value(t3Ratio) << 4));
  } else if (parameter == &verticalBlank) {
    writeRegister(0x06, value(verticalBlank));
  } else if (parameter == &shutterWidth1) {
    shutterWidth1Changed();
  } else if (parameter == &shutterWidth2) {
    shutterWidth2Changed();
  } else if (parameter == &shutterSpeed) {
    // The base class applies the new speed first, so that the total width is read back after the
    // change. The rescaling comes last because it computes both widths from that total.
    PtGreyCameraController::handleChange(parameter);
    long valueA = 0;
    long valueB = 0;
    bool autoMode = false;
    if (context().getCameraProperty(12, valueA, valueB, autoMode)) {
      totalShutterWidth.setReadOnly(false);
      totalShutterWidth.set(static_cast<int>(valueA), false, true);
      totalShutterWidth.setReadOnly(true);
    }
    rescaleShutterWidths();
  } else if (parameter == &rowFlip) {
    flip(0xFEFu, 0x10u, rowFlip.value(), "ROWS");
  } else if (parameter == &columnFlip) {
    flip(0xFDFu, 0x20u, columnFlip.value(), "COLUMNS");
  } else if (parameter == &flipVideo) {
    flip(0xFCFu, 0x30u, flipVideo.value(), "VIDEO");
  } else if (parameter == &vrefAdcControl) {
    writeRegister(0x2C, value(vrefAdcControl));
  } else if (parameter == &v1Control) {
    writeRegister(0x31, value(v1Control));
  } else if (parameter == &v2Control) {
    if (v2Control.value() > v1Control.value())
      v2Control.set(v1Control.value(), false, true);
    writeRegister(0x32, value(v2Control));
  } else if (parameter == &v3Control) {
    if (v3Control.value() > v2Control.value())
      v3Control.set(v2Control.value(), false, true);
    writeRegister(0x33, value(v3Control));
  } else {
    PtGreyCameraController::handleChange(parameter);
  }
  updateHdrReadOnlyStates();
}

void FireFlyMVCameraController::flip(std::uint32_t clearMask, std::uint32_t setBits, bool on, const char* what)
{
  // clearMask is the complement of setBits within twelve bits. With 0x30 in the register, flipping
  // the rows gives 0x20 and flipping the video gives 0x00.
  const std::uint32_t old = readRegister(0x0D);
  const std::uint32_t updated = on ? (old & clearMask) : (old | setBits);
  if (updated == old)
    return;
  Debug::logMessage(std::string("FLIPPING ") + what + ": old reg value 0x" + hex(old, 3) + ", new value 0x" +
                        hex(updated, 3),
                    DEBUG_CODE_LOCATION);
  writeRegister(0x0D, updated);
}

void FireFlyMVCameraController::shutterWidth1Changed()
{
  const int total = totalShutterWidth.value();
  int w = shutterWidth1.value();
  // The lower limit moves with the total and the vertical blank: 480 and 30 give 457, so a request
  // for 400 becomes 457.
  const int lowest = total - verticalBlank.value() + 7;
  if (w < lowest)
    w = lowest;
  // The second width may not be below the first, so it is pulled up together with its ratio and
  // register.
  if (shutterWidth2.value() < w) {
    _shutterRatio2 = static_cast<float>(w) / static_cast<float>(total);
    shutterWidth2.set(w, false, true);
    writeRegister(0x09, static_cast<std::uint32_t>(w));
  }
  _shutterRatio1 = static_cast<float>(w) / static_cast<float>(total);
  shutterWidth1.set(w, false, true);
  writeRegister(0x08, static_cast<std::uint32_t>(w));
}

void FireFlyMVCameraController::shutterWidth2Changed()
{
  const int total = totalShutterWidth.value();
  int w = shutterWidth2.value();
  // The cap is applied before the floor, so the floor wins if the two conflict. With a total of
  // 480 and a first width of 457, 500 becomes 480 and 400 becomes 457.
  if (w > total)
    w = total;
  if (w < shutterWidth1.value())
    w = shutterWidth1.value();
  _shutterRatio2 = static_cast<float>(w) / static_cast<float>(total);
  shutterWidth2.set(w, false, true);
  writeRegister(0x09, static_cast<std::uint32_t>(w));
}

void FireFlyMVCameraController::rescaleShutterWidths()
{
  if (kneePointAutoAdjust.value())
    return;
  const int total = totalShutterWidth.value();
  // Adding 0.5 before the truncating cast rounds to nearest: 480 times 0.92 is 441.6 and gives
  // 442. With a vertical blank of 30 that is below 457, so width and ratio are both raised and the
  // next rescaling starts from about 0.952. A ratio that needs no raising stays untouched, so
  // rounding does not build up over repeated changes.
  int w1 = static_cast<int>(static_cast<float>(total) * _shutterRatio1 + 0.5f);
  const int lowest = total - verticalBlank.value() + 7;
  if (w1 < lowest) {
    w1 = lowest;
    _shutterRatio1 = static_cast<float>(w1) / static_cast<float>(total);
  }
  shutterWidth1.set(w1, false, true);
  writeRegister(0x08, static_cast<std::uint32_t>(w1));
  int w2 = static_cast<int>(static_cast<float>(total) * _shutterRatio2 + 0.5f);
  if (w2 < w1) {
    w2 = w1;
    _shutterRatio2 = static_cast<float>(w2) / static_cast<float>(total);
  }
  shutterWidth2.set(w2, false, true);
  writeRegister(0x09, static_cast<std::uint32_t>(w2));
}

void FireFlyMVCameraController::updateHdrReadOnlyStates()
{
  const bool hdr = highDynamicRange.value();
  const bool knee = kneePointAutoAdjust.value();
  // The casts are needed because the list mixes ParamInt and ParamBool pointers, from which no
  // common element type could be deduced.
  for (Property::ParameterBase* p : {static_cast<Property::ParameterBase*>(&v1Control), static_cast<Property::ParameterBase*>(&v2Control),
                                     static_cast<Property::ParameterBase*>(&v3Control),
                                     static_cast<Property::ParameterBase*>(&kneePointAutoAdjust)})
    p->setReadOnly(!hdr);
  // These are editable only with high dynamic range on and the automatic knee point off.
  for (Property::ParameterBase* p : {static_cast<Property::ParameterBase*>(&shutterWidth1), static_cast<Property::ParameterBase*>(&shutterWidth2),
                                     static_cast<Property::ParameterBase*>(&t2Ratio), static_cast<Property::ParameterBase*>(&t3Ratio)})
    p->setReadOnly(!hdr || knee);
}

void FireFlyMVCameraController::applyExposureMode()
{
  PtGreyCameraController::applyExposureMode();
  // A reference that cannot be edited is left alone, and modes other than 2 to 5 keep its present
  // value.
  if (!vrefAdcControl.isActive() || vrefAdcControl.isReadOnly())
    return;
  const int mode = exposureMode.value();
  if (mode == 2 || mode == 3)
    vrefAdcControl.set(7);
  else if (mode == 4 || mode == 5)
    vrefAdcControl.set(4);
}

} // namespace CameraPack
