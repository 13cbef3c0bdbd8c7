#pragma once
// Access to the USB 3D camera: finding it among the capture nodes, its
// controller chip's registers, its mode commands, its infrared level, and the
// pages of the serial flash behind the chip.
//
// A camera object lives for one export call (or for the camera control object
// of the wake and sleep exports). Not thread-safe: the library's lock is held
// around each export's camera work, so that no other call's operations fall
// between the address and data of a register access or into a flash sequence.

#include "irlink/ExtensionUnit.h"

#include <cstdint>
#include <memory>
#include <string>

namespace irlink {

// Result codes of the camera access.
inline constexpr int kFound = 0;
inline constexpr int kFailed = 1;
/// Refused arguments or a chip without the asked facility.
inline constexpr int kRefused = 160;

/// The chip family that matches every chip type.
inline constexpr int kAnyChip = 101;
/// The search states: the state register reads '-' (0) or '=' (1).
inline constexpr int kStateMinus = 0;
inline constexpr int kStateEquals = 1;

// Registers of the controller chip.
inline constexpr std::uint16_t kRegisterChipId = 0x20FF;
inline constexpr std::uint16_t kRegisterState = 0x250C;
inline constexpr std::uint16_t kRegisterWake = 0x2043;
inline constexpr std::uint16_t kRegisterIrLow = 0x2C98;
inline constexpr std::uint16_t kRegisterIrHigh = 0x2C9A;

// Mode commands.
inline constexpr std::uint8_t kCommand3DOn = 140;
inline constexpr std::uint8_t kCommand3DOff = 141;
inline constexpr std::uint8_t kCommandKeepAlive = 142;

/// The number of 64-byte flash pages a transfer may move.
inline constexpr int kMaxFlashPages = 64;
inline constexpr int kFlashPageSize = 64;

/// The chip type of a chip id (102 to 108), or 0 when the id is not the 3D camera's.
int chipTypeOfId(std::uint8_t chipId);
/// The flash type (0 to 5) of a flash identification code.
int flashTypeOfCode(int code);

class CorvidCamera
{
public:
  CorvidCamera();
  ~CorvidCamera();
  CorvidCamera(const CorvidCamera&) = delete;
  CorvidCamera& operator=(const CorvidCamera&) = delete;

  /// Searches the capture nodes in order for the camera of the chip family
  /// (101 any, or one chip type 102 to 108) whose state register reads '='
  /// (state 1) or '-' (state 0).
  /// ensures: 0 found; 1 not found, also when a node does not open, which ends
  /// the search; 160 for a family outside 101 to 108.
  int find(int family, int state);

  /// The found camera's node ("/dev/videoN"); empty before.
  const std::string& devicePath() const { return _devicePath; }
  int chipType() const { return _unit ? _unit->chipType : 100; }
  /// Whether the unit answered only its second property set.
  bool usesSecondPropertySet() const { return _unit && _unit->usesSecondSet(); }

  HRESULT readRegister(std::uint16_t address, std::uint8_t& value);
  HRESULT writeRegister(std::uint16_t address, std::uint8_t value);

  /// 160 for a code outside 140 to 142, else the result of the command's set.
  HRESULT sendCommand(int code);
  /// The mode (140 or 141) the camera reports.
  HRESULT commandState(std::uint8_t& mode);

  /// Sets the infrared level (1 to 99) as 1000 - 10 level in the two level
  /// registers. ensures: 0 success; 1 failure; 160 for a level outside 1 to 99.
  int setIrLevel(int level);

  /// Identifies the flash chip: 'y' to '}' or 127, or 'x' when unidentified.
  int flashChipType();

  /// Reads or writes `pages` 64-byte pages at the chip's flash base.
  /// ensures: 0 success; 1 failure (also a null buffer, at once); 160 not
  /// possible (flash type outside 0 to 5, a chip type without flash access,
  /// pages outside 1 to 64, a transfer size other than 4096 or 64).
  int readFlash(std::uint8_t* buffer, int pages, int flashType);
  int writeFlash(const std::uint8_t* buffer, int pages, int flashType);

  /// Forgets the camera; always 0.
  int release();

private:
  struct Bridge;

  bool readFlashBase(std::uint32_t& base) const;
  /// 0, or the result of a flash access refused before it starts.
  int checkFlashAccess(const void* buffer, int pages, int flashType, std::uint32_t& base) const;
  int sendCommandTable(int flashType);
  int readStatus(std::uint8_t& status);
  int writeStatus(std::uint8_t status, int flashType);
  HRESULT setRegisterAddress(std::uint16_t address);
  HRESULT setAddress(std::uint8_t selector, std::uint32_t address);

  std::unique_ptr<ExtensionUnit> _unit;
  std::string _devicePath;
  int _selectLevel = 2;
};

} // namespace irlink
