/*
 * Plays a camera's vendor unit in memory. Each query goes through answer(), which holds the lock,
 * applies injected failures, dispatches to setControl or getControl and records the operation.
 * Selectors share state between queries: the register address, table index and flash address must
 * be set before the byte, entry or transfer that uses them. Register accesses drive a flash
 * bridge, which collects command bytes while the chip is selected, answers reads from the first of
 * them, and carries out status commands on release.
 */
#include "platform/extensionunit/fake/FakeExtensionUnitDevice.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform::extensionunit {

namespace {

constexpr std::uint16_t kChipId = 0x20FF;
constexpr std::uint16_t kState = 0x250C;
constexpr std::uint16_t kBridgeBusy = 0x2021;
constexpr std::uint16_t kBridgeByteOut = 0x2022;
constexpr std::uint16_t kBridgeClockIn = 0x2023;
constexpr std::uint16_t kBridgeByteIn = 0x2024;
constexpr std::uint16_t kBridgeSelect = 0x2025;

std::uint32_t word32(const std::uint8_t* d)
{
  return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

} // namespace

FakeExtensionUnitDevice::FakeExtensionUnitDevice(std::uint8_t chipId, char state)
{
  registers[kChipId] = chipId;
  registers[kState] = static_cast<std::uint8_t>(state);
  identifyAsFlashType(0);
}

void FakeExtensionUnitDevice::identifyAsFlashType(int type)
{
  // Reset first, because each case sets only what differs: type 5 answers 0x9F alone, and its
  // other identifications must read 0xFF.
  const std::array<std::uint8_t, 3> none{0xFF, 0xFF, 0xFF};
  answer90 = answerAB = answer9F = none;
  enableStatusWith50 = false;
  switch (type) {
  case 0: answer90 = {0xC2, 0x05, 0xC2}; break;
  case 1:
    answer90 = {0xBF, 0x48, 0xBF};
    enableStatusWith50 = true;
    break;
  case 2: answer90 = {0x9D, 0x05, 0x7F}; break;
  case 3: answer90 = {0x1C, 0x05, 0x1C}; break;
  case 4: answer90 = {0x42, 0x05, 0xC2}; break;
  case 5: answer9F = {0x1F, 0x65, 0x00}; break;
  case 6:
    answer90 = {0x00, 0x00, 0x00};
    answerAB = {0x9D, 0x7B, 0x7F};
    break;
  default: break;
  }
}

int FakeExtensionUnitDevice::open()
{
  std::lock_guard lock(_mutex);
  return openError;
}

int FakeExtensionUnitDevice::query(const Guid& unit, std::uint8_t selector, Request request,
                                   std::uint8_t* data, std::uint16_t size)
{
  const int rc = answer(unit, selector, request, data, size);
  // answer() has released the lock by now, so another thread's query can really run in between.
  if (yieldAfterQueries)
    std::this_thread::yield();
  return rc;
}

int FakeExtensionUnitDevice::answer(const Guid& unit, std::uint8_t selector, Request request,
                                    std::uint8_t* data, std::uint16_t size)
{
  std::lock_guard lock(_mutex);
  if (openError)
    return openError;
  const bool answered = (unit == kCameraPropertySet && answers == Answers::FirstSet) ||
                        (unit == kCameraPropertySetOld && answers == Answers::SecondSetOnly);
  if (!answered)
    return ENOENT;
  if (!data && size)
    return EFAULT;
  // From here on the query counts as having reached the unit and is recorded even when it fails: a
  // failed set with the bytes sent, a failed get with none.
  Operation op{selector, request, {}};
  int rc = 0;
  switch (request) {
  case Request::SetCurrent:
    op.bytes.assign(data, data + size);
    // An injected failure skips setControl, so the simulated state stays unchanged.
    rc = failingSets.count(selector) ? EIO : setControl(selector, data, size);
    break;
  case Request::GetCurrent:
    rc = failingGets.count(selector) ? EIO : getControl(selector, data, size);
    if (rc == 0)
      op.bytes.assign(data, data + size);
    break;
  case Request::GetLength: {
    const std::uint16_t length = lengthOf(selector);
    if (length == 0)
      rc = ENOENT;
    else if (size != 2)
      rc = EINVAL;
    else {
      data[0] = static_cast<std::uint8_t>(length & 0xFF);
      data[1] = static_cast<std::uint8_t>(length >> 8);
      op.bytes.assign(data, data + 2);
    }
    break;
  }
  default: rc = EINVAL; break;
  }
  operations.push_back(std::move(op));
  return rc;
}

// A length of 0 means the control does not exist, which callers turn into ENOENT. Sets and gets
// must match the length exactly, or they answer EINVAL.
std::uint16_t FakeExtensionUnitDevice::lengthOf(std::uint8_t selector) const
{
  switch (selector) {
  case 2: return 2;
  case 3:
  case 7:
  case 8:
  case 16:
  case 17: return 1;
  case 13:
  case 14: return 4;
  case 15: return transferLength;
  default: return 0;
  }
}

int FakeExtensionUnitDevice::setControl(std::uint8_t selector, const std::uint8_t* data,
                                        std::uint16_t size)
{
  const std::uint16_t length = lengthOf(selector);
  if (length == 0)
    return ENOENT;
  if (size != length)
    return EINVAL;
  switch (selector) {
  case 2: _address = static_cast<std::uint16_t>(data[0] | (data[1] << 8)); return 0;
  case 3: writeRegister(_address, data[0]); return 0;
  case 7:
    if (data[0] < 1 || data[0] > 12)
      return EINVAL;
    // The index counts from 1, so index 12 fills commandTable[11]. It does not advance by itself:
    // each entry needs its own index set first.
    _tableIndex = data[0];
    return 0;
  case 8:
    if (_tableIndex < 1 || _tableIndex > 12)
      return EINVAL;
    commandTable[_tableIndex - 1] = data[0];
    return 0;
  case 16:
    flashMode = data[0];
    ++commandTablesSent;
    return 0;
  case 13: preparedWrites.push_back(word32(data)); return 0;
  case 14: _flashAddress = word32(data); return 0;
  case 15:
    // The first test keeps the subtraction from wrapping. With 4096-byte transfers the last
    // address accepted is 65536 - 4096 = 61440.
    if (_flashAddress > kFlashSize || size > kFlashSize - _flashAddress)
      return EINVAL;
    // The bytes replace the old ones whether or not selector 13 announced the write, and the
    // address stays put for the next transfer.
    std::memcpy(flash.data() + _flashAddress, data, size);
    return 0;
  case 17:
    if (data[0] < 140 || data[0] > 142)
      return EINVAL;
    commands.push_back(data[0]);
    // Keep alive is recorded but leaves the mode alone, so a get still answers the mode set
    // before.
    if (data[0] != 142)
      mode = data[0];
    return 0;
  default: return ENOENT;
  }
}

int FakeExtensionUnitDevice::getControl(std::uint8_t selector, std::uint8_t* data,
                                        std::uint16_t size)
{
  const std::uint16_t length = lengthOf(selector);
  if (length == 0)
    return ENOENT;
  if (size != length)
    return EINVAL;
  switch (selector) {
  case 3: data[0] = readRegister(_address); return 0;
  case 15:
    if (_flashAddress > kFlashSize || size > kFlashSize - _flashAddress)
      return EINVAL;
    std::memcpy(data, flash.data() + _flashAddress, size);
    return 0;
  case 17: data[0] = mode; return 0;
  default: return EINVAL; // the other controls are set only
  }
}

std::uint8_t FakeExtensionUnitDevice::selectLevel() const
{
  const auto found = registers.find(kChipId);
  const std::uint8_t family = found == registers.end() ? 0 : (found->second & 0xF0);
  // Only the high half of the id counts: 0x85 gives family 0x80, so level 0 selects and 2
  // releases. A missing id gives family 0 and level 2.
  return (family == 0x80 || family == 0xA0) ? 0 : 2;
}

void FakeExtensionUnitDevice::writeRegister(std::uint16_t address, std::uint8_t value)
{
  registers[address] = value;
  if (address == kBridgeSelect) {
    // Selecting always starts a fresh command, dropping bytes collected so far without carrying
    // them out. Only a release after a select runs endFlashCommand.
    if (value == selectLevel()) {
      _selected = true;
      _flashCommand.clear();
      _bytesIn = 0;
    } else if (value == 2 - selectLevel() && _selected) {
      endFlashCommand();
      _selected = false;
    }
  } else if (address == kBridgeByteOut && _selected) {
    _flashCommand.push_back(value);
  }
}

std::uint8_t FakeExtensionUnitDevice::readRegister(std::uint16_t address)
{
  if (address == kBridgeBusy)
    return bridgeAlwaysBusy ? 1 : 0;
  if (address == kBridgeClockIn) {
    // The read itself answers 0; the clocked byte waits in 0x2024 for a second read. With the chip
    // not selected that byte is 0xFF.
    registers[kBridgeByteIn] = _selected ? flashByteIn() : 0xFF;
    return 0;
  }
  return registers[address];
}

std::uint8_t FakeExtensionUnitDevice::flashByteIn()
{
  // Counts the bytes clocked in since the select, so an identification repeats after three: the
  // fourth read gives its first byte again.
  const std::size_t n = _bytesIn++;
  if (_flashCommand.empty())
    return 0xFF;
  switch (_flashCommand.front()) {
  case 0x90: return answer90[n % 3];
  case 0xAB: return answerAB[n % 3];
  case 0x9F: return answer9F[n % 3];
  case 0x05:
    // Bit 0 marks the chip busy. After a write of 0x0C the reads give 0x0D, 0x0D and then 0x0C.
    if (_statusBusyReads > 0) {
      --_statusBusyReads;
      return status | 0x01;
    }
    return status;
  default: return 0xFF;
  }
}

void FakeExtensionUnitDevice::endFlashCommand()
{
  if (_flashCommand.empty())
    return;
  switch (_flashCommand.front()) {
  // The wrong enable command for the flash type also clears an earlier enable.
  case 0x06: _writeEnabled = !enableStatusWith50; break;
  case 0x50: _writeEnabled = enableStatusWith50; break;
  case 0x04: _writeEnabled = false; break;
  case 0x01:
    if (_writeEnabled && _flashCommand.size() >= 2) {
      status = _flashCommand[1];
      statusWrites.push_back(status);
      // The chip is busy for a while after taking a status.
      _statusBusyReads = 2;
    }
    // The enable is used up even when the write was not taken, so each status write needs its own.
    _writeEnabled = false;
    break;
  default: break;
  }
  _flashCommand.clear();
}

} // namespace platform::extensionunit
