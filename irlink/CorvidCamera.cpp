/*
 * Drives the 3D camera through its USB extension unit. find() has to succeed first: it leaves
 * _unit set, and register access, mode commands and flash access fail without it. A register
 * access takes two transfers, address then data. Flash identification and the flash status go byte
 * by byte through the bridge registers, while page contents move through selectors 14 and 15 once
 * the flash type's command table has been sent. A flash write uses both ways: status unprotected,
 * pages sent, status protected again.
 */
#include "irlink/CorvidCamera.h"

#include "platform/extensionunit/ExtensionUnitDevice.h"
#include "platform/videocapture/CaptureSystem.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace irlink {

namespace {

// Selectors of the camera's unit.
constexpr std::uint8_t kSelectorAddress = 2;
constexpr std::uint8_t kSelectorData = 3;
constexpr std::uint8_t kSelectorTableIndex = 7;
constexpr std::uint8_t kSelectorTableValue = 8;
constexpr std::uint8_t kSelectorPrepareWrite = 13;
constexpr std::uint8_t kSelectorFlashAddress = 14;
constexpr std::uint8_t kSelectorFlashData = 15;
constexpr std::uint8_t kSelectorTableMode = 16;
constexpr std::uint8_t kSelectorCommand = 17;

// The serial flash bridge.
constexpr std::uint16_t kBridgeEnable = 0x2020;
constexpr std::uint16_t kBridgeBusy = 0x2021;
constexpr std::uint16_t kBridgeByteOut = 0x2022;
constexpr std::uint16_t kBridgeClockIn = 0x2023;
constexpr std::uint16_t kBridgeByteIn = 0x2024;
constexpr std::uint16_t kBridgeSelect = 0x2025;
constexpr std::uint8_t kBridgeOn = 0x80;
// The bridge finishes a byte in a few register reads; a bridge still busy
// after this many has stopped answering.
constexpr int kMaxPolls = 1000;

// Flash commands.
constexpr std::uint8_t kFlashReadId = 0x90;
constexpr std::uint8_t kFlashReleaseId = 0xAB;
constexpr std::uint8_t kFlashJedecId = 0x9F;
constexpr std::uint8_t kFlashReadStatus = 0x05;
constexpr std::uint8_t kFlashWriteStatus = 0x01;
constexpr std::uint8_t kFlashWriteEnable = 0x06;
constexpr std::uint8_t kFlashEnableWriteStatus = 0x50;
constexpr std::uint8_t kFlashWriteDisable = 0x04;
constexpr std::uint8_t kStatusBusy = 0x01;
constexpr std::uint8_t kStatusUnprotected = 0x00;
constexpr std::uint8_t kStatusProtected = 0x0C;

constexpr std::uint16_t kWholeTransfer = 4096;
constexpr std::uint16_t kPageTransfer = 64;

constexpr int kUnidentified = 'x';

// A row matches when both the command sent and all three answer bytes agree; the same bytes after
// another command do not count.
struct Identification
{
  std::uint8_t command;
  std::array<std::uint8_t, 3> answer;
  int code;
};

// The flash chips' answers to the identification commands.
constexpr Identification kIdentifications[] = {
    {kFlashReadId, {0xC2, 0x05, 0xC2}, 'y'},    {kFlashReadId, {0xBF, 0x48, 0xBF}, 'z'},
    {kFlashReadId, {0x9D, 0x05, 0x7F}, '{'},    {kFlashReadId, {0x1C, 0x05, 0x1C}, '~'},
    {kFlashReadId, {0x42, 0x05, 0xC2}, 127},    {kFlashReleaseId, {0x9D, 0x7B, 0x7F}, '|'},
    {kFlashJedecId, {0x1F, 0x65, 0x00}, '}'},
};

// The position of a command in the array is its meaning, so the order must stay; the mode is sent
// separately, after the commands.
struct CommandTable
{
  std::array<std::uint8_t, 12> commands;
  std::uint8_t mode;
};

// Read, fast read, read status, write enable, write disable, sector erase,
// block erase, chip erase, page program, auto-increment program, enable write
// status, write status (0xFF: none), per flash type.
constexpr CommandTable kCommonTable = {
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0};
// Indexed by flash type 0 to 5; types 3 to 5 use the same table as type 0.
constexpr CommandTable kCommandTables[] = {
    kCommonTable,
    {{0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01}, 1},
    {{0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0},
    kCommonTable,
    kCommonTable,
    kCommonTable,
};

// The node belongs to a USB device: its bus information begins "usb" or "USB".
bool onUsb(const std::string& busInfo)
{
  // A string shorter than three characters gives a shorter prefix and so no match.
  const std::string_view prefix = std::string_view(busInfo).substr(0, 3);
  return prefix == "usb" || prefix == "USB";
}

} // namespace

// Only the high four bits decide, so 0x83 gives 106. The types do not rise with the ids: 0x70 is
// 107 and 0x90 is 105.
int chipTypeOfId(std::uint8_t chipId)
{
  switch (chipId & 0xF0) {
  case 0x30: return 102;
  case 0x50: return 103;
  case 0x60: return 104;
  case 0x70: return 107;
  case 0x80: return 106;
  case 0x90: return 105;
  case 0xA0: return 108;
  default: return 0;
  }
}

// The codes 'x' and 'y' both fall to the default, so an unidentified flash gets type 0 and with it
// the common command table.
int flashTypeOfCode(int code)
{
  switch (code) {
  case 'z': return 1;
  case '{':
  case '|': return 2;
  case '~': return 3;
  case 127: return 4;
  case '}': return 5;
  default: return 0;
  }
}

// Byte transfers through the chip's flash bridge, one flash command each.
struct CorvidCamera::Bridge
{
  CorvidCamera& camera;

  // False after 1000 busy answers, or at once when a register read fails.
  bool waitIdle()
  {
    for (int i = 0; i < kMaxPolls; ++i) {
      std::uint8_t busy = 1;
      if (camera.readRegister(kBridgeBusy, busy) != S_OK)
        return false;
      if (busy == 0)
        return true;
    }
    return false;
  }

  bool sendByte(std::uint8_t byte)
  {
    return camera.writeRegister(kBridgeByteOut, byte) == S_OK && waitIdle();
  }

  bool receiveByte(std::uint8_t& byte)
  {
    // The clock-in register is read for its effect and its value dropped; the received byte comes
    // from kBridgeByteIn once the bridge is idle.
    std::uint8_t ignored = 0;
    return camera.readRegister(kBridgeClockIn, ignored) == S_OK && waitIdle() &&
           camera.readRegister(kBridgeByteIn, byte) == S_OK && waitIdle();
  }

  /// Selects the flash, sends the bytes, receives `count` bytes and releases
  /// the flash (also after a failure).
  bool command(std::initializer_list<std::uint8_t> out, std::uint8_t* in = nullptr,
               int count = 0)
  {
    // The select level is 0 for chip types 106 and 108, else 2. Releasing writes the other value,
    // 2 - level: 2 after 0, and 0 after 2.
    const auto level = static_cast<std::uint8_t>(camera._selectLevel);
    bool ok = camera.writeRegister(kBridgeEnable, kBridgeOn) == S_OK &&
              camera.writeRegister(kBridgeSelect, level) == S_OK;
    for (auto it = out.begin(); ok && it != out.end(); ++it)
      ok = sendByte(*it);
    for (int i = 0; ok && i < count; ++i)
      ok = receiveByte(in[i]);
    const bool released =
        camera.writeRegister(kBridgeSelect, static_cast<std::uint8_t>(2 - level)) == S_OK;
    // A failed release fails the command even when all bytes went through.
    return ok && released;
  }
};

CorvidCamera::CorvidCamera() = default;
CorvidCamera::~CorvidCamera() = default;

int CorvidCamera::find(int family, int state)
{
  // Checked before release(), so a refused family leaves a camera found earlier in place.
  if (family < 101 || family > 108)
    return kRefused;
  release();
  namespace vc = platform::videocapture;
  std::vector<vc::CaptureNode> nodes;
  if (vc::captureSystem().captureNodes(nodes) != 0)
    return kFailed;
  for (const vc::CaptureNode& node : nodes) {
    // A node that does not open ends the search.
    if (platform::extensionunit::openNode(node.path) != 0)
      return kFailed;
    // The open check comes before this one, so a node that is not on USB can end the search too.
    if (!onUsb(node.busInfo))
      continue;
    // readRegister() works through _unit, so the candidate is installed before it is known to be
    // the camera; each rejection below has to reset it.
    _unit = std::make_unique<ExtensionUnit>(node.path);
    std::uint8_t id = 0;
    std::uint8_t stateByte = 0;
    if (_unit->probe() != S_OK || readRegister(kRegisterChipId, id) != S_OK) {
      _unit.reset();
      continue;
    }
    // Type 0 is refused by itself, because kAnyChip would let it pass. The state register is read
    // only when the type fits, and a state argument other than 0 or 1 matches no camera.
    const int type = chipTypeOfId(id);
    if (type == 0 || (family != kAnyChip && family != type) ||
        readRegister(kRegisterState, stateByte) != S_OK ||
        !((stateByte == '=' && state == kStateEquals) || (stateByte == '-' && state == kStateMinus))) {
      _unit.reset();
      continue;
    }
    _unit->chipType = type;
    // Bridge::command() selects the flash with this level, so it must be set before any flash
    // access.
    _selectLevel = (type == 106 || type == 108) ? 0 : 2;
    _devicePath = node.path;
    return kFound;
  }
  return kFailed;
}

HRESULT CorvidCamera::setRegisterAddress(std::uint16_t address)
{
  if (!_unit)
    return E_FAIL;
  // Low byte first: 0x2043 goes out as 0x43, 0x20.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(address & 0xFF),
                                 static_cast<std::uint8_t>(address >> 8)};
  return _unit->set(kSelectorAddress, 2, bytes);
}

HRESULT CorvidCamera::readRegister(std::uint16_t address, std::uint8_t& value)
{
  // When the address cannot be set, the data transfer is not tried and value keeps what the caller
  // put in it.
  if (const HRESULT hr = setRegisterAddress(address))
    return hr;
  return _unit->get(kSelectorData, 1, &value);
}

HRESULT CorvidCamera::writeRegister(std::uint16_t address, std::uint8_t value)
{
  if (const HRESULT hr = setRegisterAddress(address))
    return hr;
  return _unit->set(kSelectorData, 1, &value);
}

HRESULT CorvidCamera::sendCommand(int code)
{
  // kRefused is positive, so a test for a negative HRESULT would miss it; callers have to compare
  // with 0.
  if (code < kCommand3DOn || code > kCommandKeepAlive)
    return kRefused;
  if (!_unit)
    return E_FAIL;
  const auto byte = static_cast<std::uint8_t>(code);
  return _unit->set(kSelectorCommand, 1, &byte);
}

HRESULT CorvidCamera::commandState(std::uint8_t& mode)
{
  if (!_unit)
    return E_FAIL;
  return _unit->get(kSelectorCommand, 1, &mode);
}

int CorvidCamera::setIrLevel(int level)
{
  if (level < 1 || level > 99)
    return kRefused;
  // Level 1 gives 990 (0x3DE): 3 goes into the high register and 0xDE into the low one. Level 99
  // gives 10. No value needs more than ten bits, so the upper four bits of the high register can
  // be kept as read.
  const int v = 1000 - 10 * level;
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  if (readRegister(kRegisterIrHigh, high) != S_OK ||
      writeRegister(kRegisterIrHigh, static_cast<std::uint8_t>((high & 0xF0) | (v >> 8))) != S_OK)
    return kFailed;
  // The low register is read before it is written, as the chip expects.
  if (readRegister(kRegisterIrLow, low) != S_OK ||
      writeRegister(kRegisterIrLow, static_cast<std::uint8_t>(v & 0xFF)) != S_OK)
    return kFailed;
  return 0;
}

int CorvidCamera::flashChipType()
{
  if (!_unit)
    return kUnidentified;
  Bridge bridge{*this};
  // A bridge that does not answer fails here, before any identification is tried.
  if (!bridge.command({kFlashWriteDisable}))
    return kUnidentified;
  // With dummyBytes, three zero bytes follow the command before the answer is received; the JEDEC
  // command is sent without them.
  const auto identify = [&](std::uint8_t command, bool dummyBytes, std::array<std::uint8_t, 3>& id) {
    return dummyBytes ? bridge.command({command, 0, 0, 0}, id.data(), 3)
                      : bridge.command({command}, id.data(), 3);
  };
  const auto known = [](std::uint8_t command, const std::array<std::uint8_t, 3>& id) {
    for (const Identification& entry : kIdentifications)
      if (entry.command == command && entry.answer == id)
        return entry.code;
    return kUnidentified;
  };
  std::array<std::uint8_t, 3> id{};
  if (!identify(kFlashReadId, true, id))
    return kUnidentified;
  // Three bytes of 0xFF or three of 0x00 count as no answer, and the next command is tried. Any
  // other answer is final: if the table lacks it, the result is 'x' without trying the rest.
  const bool blank = std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0xFF; }) ||
                     std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0x00; });
  if (!blank)
    return known(kFlashReadId, id);
  if (!identify(kFlashReleaseId, true, id))
    return kUnidentified;
  // Unlike after the first command, an unknown answer does not end the search here; the JEDEC
  // command still gets its turn.
  if (const int code = known(kFlashReleaseId, id); code != kUnidentified)
    return code;
  if (!identify(kFlashJedecId, false, id))
    return kUnidentified;
  return known(kFlashJedecId, id);
}

// Without a camera chipType() is 100, which falls to the default and leaves base unchanged.
bool CorvidCamera::readFlashBase(std::uint32_t& base) const
{
  switch (chipType()) {
  case 106: base = 0xF000; return true;
  case 102:
  case 103: base = 0xE000; return true;
  default: return false;
  }
}

HRESULT CorvidCamera::setAddress(std::uint8_t selector, std::uint32_t address)
{
  // Low byte first: 0xF000 goes out as 00 F0 00 00. _unit is not tested here; the callers have
  // done so through checkFlashAccess().
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>((address >> 8) & 0xFF),
      static_cast<std::uint8_t>((address >> 16) & 0xFF),
      static_cast<std::uint8_t>((address >> 24) & 0xFF)};
  return _unit->set(selector, 4, bytes);
}

int CorvidCamera::sendCommandTable(int flashType)
{
  // The index is not checked here; checkFlashAccess() has already limited it to 0 to 5.
  const CommandTable& table = kCommandTables[flashType];
  // The index sent to the camera counts from 1: index 1 carries commands[0] and index 12
  // commands[11]. An 0xFF entry is sent like the others.
  for (std::uint8_t i = 1; i <= 12; ++i)
    if (_unit->set(kSelectorTableIndex, 1, &i) != S_OK ||
        _unit->set(kSelectorTableValue, 1, &table.commands[i - 1]) != S_OK)
      return kFailed;
  return _unit->set(kSelectorTableMode, 1, &table.mode) == S_OK ? 0 : kFailed;
}

int CorvidCamera::readStatus(std::uint8_t& status)
{
  Bridge bridge{*this};
  // Each poll is a whole flash command. On success status holds the last value read, with the busy
  // bit clear.
  for (int i = 0; i < kMaxPolls; ++i) {
    if (!bridge.command({kFlashReadStatus}, &status, 1))
      return kFailed;
    if ((status & kStatusBusy) == 0)
      return 0;
  }
  return kFailed;
}

int CorvidCamera::writeStatus(std::uint8_t status, int flashType)
{
  std::uint8_t current = 0;
  // This read also waits until the flash is idle. If the status already has the wanted value,
  // nothing is written.
  if (readStatus(current) != 0)
    return kFailed;
  if (current == status)
    return 0;
  Bridge bridge{*this};
  // Flash type 1 takes 0x50 before a status write, as in its command table; the other types take
  // the ordinary write enable.
  const std::uint8_t enable = flashType == 1 ? kFlashEnableWriteStatus : kFlashWriteEnable;
  if (!bridge.command({enable}) || !bridge.command({kFlashWriteStatus, status}))
    return kFailed;
  // Returns once the busy bit is clear, so the caller's next step does not meet a flash still
  // writing its status.
  return readStatus(current);
}

int CorvidCamera::checkFlashAccess(const void* buffer, int pages, int flashType,
                                   std::uint32_t& base) const
{
  if (!buffer)
    return kFailed;
  // readFlashBase() fills base as part of this test, so base is usable only when the result is 0.
  // The limit of 64 pages keeps pages * 64 within the 4096 bytes of a whole transfer.
  if (!_unit || flashType < 0 || flashType > 5 || !readFlashBase(base) || pages < 1 ||
      pages > kMaxFlashPages)
    return kRefused;
  return 0;
}

int CorvidCamera::readFlash(std::uint8_t* buffer, int pages, int flashType)
{
  std::uint32_t base = 0;
  if (const int rc = checkFlashAccess(buffer, pages, flashType, base))
    return rc;
  std::uint16_t length = 0;
  // The length of the data control chooses the way: 4096 moves everything in one transfer, 64
  // moves one page at a time.
  if (sendCommandTable(flashType) != 0 || _unit->getLength(kSelectorFlashData, length) != S_OK)
    return kFailed;
  if (length == kWholeTransfer) {
    // The control moves its full length, while the caller's buffer need hold only pages * 64
    // bytes; hence the vector in between.
    std::vector<std::uint8_t> transfer(kWholeTransfer);
    if (setAddress(kSelectorFlashAddress, base) != S_OK ||
        _unit->get(kSelectorFlashData, kWholeTransfer, transfer.data()) != S_OK)
      return kFailed;
    std::copy_n(transfer.begin(), pages * kFlashPageSize, buffer);
    return 0;
  }
  if (length != kPageTransfer)
    return kRefused;
  // On chip type 106, page 2 is read from 0xF000 + 128 = 0xF080 into buffer + 128.
  for (int i = 0; i < pages; ++i)
    if (setAddress(kSelectorFlashAddress, base + kFlashPageSize * i) != S_OK ||
        _unit->get(kSelectorFlashData, kPageTransfer, buffer + kFlashPageSize * i) != S_OK)
      return kFailed;
  return 0;
}

int CorvidCamera::writeFlash(const std::uint8_t* buffer, int pages, int flashType)
{
  std::uint32_t base = 0;
  if (const int rc = checkFlashAccess(buffer, pages, flashType, base))
    return rc;
  // From here on errors are kept in result instead of returned at once, so that a failed step
  // still reaches the closing writeStatus().
  int result = writeStatus(kStatusUnprotected, flashType);
  std::uint16_t length = 0;
  if (result == 0 && (sendCommandTable(flashType) != 0 ||
                      _unit->getLength(kSelectorFlashData, length) != S_OK ||
                      setAddress(kSelectorPrepareWrite, base) != S_OK))
    result = kFailed;
  if (result == 0 && length == kWholeTransfer) {
    // Bytes past the given pages go out as zeros: one page makes 64 bytes of data and 4032 zeros.
    std::vector<std::uint8_t> transfer(kWholeTransfer, 0);
    std::copy_n(buffer, pages * kFlashPageSize, transfer.begin());
    if (setAddress(kSelectorFlashAddress, base) != S_OK ||
        _unit->set(kSelectorFlashData, kWholeTransfer, transfer.data()) != S_OK)
      result = kFailed;
  } else if (result == 0 && length == kPageTransfer) {
    // The first failing page ends the write: later pages would not make it whole.
    for (int i = 0; result == 0 && i < pages; ++i)
      if (setAddress(kSelectorFlashAddress, base + kFlashPageSize * i) != S_OK ||
          _unit->set(kSelectorFlashData, kPageTransfer, buffer + kFlashPageSize * i) != S_OK)
        result = kFailed;
  } else if (result == 0) {
    // A length that is neither 4096 nor 64 shows only after the status was unprotected; no page
    // has been sent by then.
    result = kRefused;
  }
  // The blocks are protected again whatever became of the write.
  if (writeStatus(kStatusProtected, flashType) != 0 && result == 0)
    result = kFailed;
  // The first error wins: a failure to protect is reported only when the write itself succeeded.
  return result;
}

int CorvidCamera::release()
{
  // find() begins with this call, so nothing of an earlier camera remains after a failed search.
  _unit.reset();
  _devicePath.clear();
  _selectLevel = 2;
  return 0;
}

} // namespace irlink
