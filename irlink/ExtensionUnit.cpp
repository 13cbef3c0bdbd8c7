/*
 * Turns each get, set or length request into one query on the node's path and its error number
 * into an HRESULT. probe() must come first: until it succeeds the mode is None and requests return
 * E_FAIL without reaching the device. The property set it settles on is used by the later
 * requests.
 */
#include "irlink/ExtensionUnit.h"

#include "platform/extensionunit/ExtensionUnitDevice.h"

#include <cerrno>
#include <utility>

namespace irlink {

namespace xu = platform::extensionunit;

namespace {

// The register address control, whose length a probe asks.
constexpr std::uint8_t kProbeSelector = 2;

const xu::Guid& propertySet(bool second)
{
  return second ? xu::kCameraPropertySetOld : xu::kCameraPropertySet;
}

} // namespace

HRESULT hresultOfErrno(int error)
{
  if (error == 0)
    return S_OK;
  return error == ENOENT ? kElementNotFound : E_FAIL;
}

ExtensionUnit::ExtensionUnit(std::string nodePath) : _nodePath(std::move(nodePath)) {}

HRESULT ExtensionUnit::probe()
{
  // The mode is set before the unit has answered, because getLength() refuses to ask in
  // Mode::None; a failed probe takes it back below.
  _mode = Mode::KernelStreaming;
  _secondSet = false;
  std::uint16_t length = 0;
  HRESULT hr = getLength(kProbeSelector, length);
  // Only "element not found" leads to the second set; another error ends the probe.
  if (hr == kElementNotFound) {
    _secondSet = true;
    hr = getLength(kProbeSelector, length);
  }
  if (hr != S_OK)
    _mode = Mode::None;
  return hr;
}

HRESULT ExtensionUnit::getLength(std::uint8_t selector, std::uint16_t& length)
{
  if (_mode == Mode::None)
    return E_FAIL;
  std::uint8_t answer[2] = {0, 0};
  const HRESULT hr = hresultOfErrno(
      xu::query(_nodePath, propertySet(_secondSet),
                selector, xu::Request::GetLength, answer, sizeof answer));
  // Low byte first: the answer 0x00, 0x10 is 4096. On failure length is left unchanged.
  if (hr == S_OK)
    length = static_cast<std::uint16_t>(answer[0] | (answer[1] << 8));
  return hr;
}

HRESULT ExtensionUnit::set(std::uint8_t selector, std::uint16_t length, const std::uint8_t* bytes)
{
  if (_mode == Mode::None)
    return E_FAIL;
  // The driver's query takes one buffer for both directions; a set only reads it.
  return hresultOfErrno(
      xu::query(_nodePath, propertySet(_secondSet),
                selector, xu::Request::SetCurrent, const_cast<std::uint8_t*>(bytes), length));
}

HRESULT ExtensionUnit::get(std::uint8_t selector, std::uint16_t length, std::uint8_t* buffer)
{
  if (_mode == Mode::None)
    return E_FAIL;
  return hresultOfErrno(
      xu::query(_nodePath, propertySet(_secondSet),
                selector, xu::Request::GetCurrent, buffer, length));
}

} // namespace irlink
