#pragma once
// A simulated 3D camera behind its vendor extension unit, for tests: the
// controller chip's register file, the mode command, and a serial flash
// behind the chip's flash bridge, with failure injection and an ordered
// record of every transport operation.
//
//   FakeExtensionUnitDevice camera(0x85, '=');
//   ScopedExtensionUnitDevice use("/dev/video0", camera);
//
// The chip: register 0x20FF holds the chip id, 0x250C the state ('=' or '-'),
// 0x2043 the wake bit (bit 2), 0x2C98 and 0x2C9A the infrared level. Selector
// 2 takes a register address (low byte first), selector 3 sets or gets its
// byte; selector 17 takes the commands 140 (3D on), 141 (3D off) and 142
// (keep alive) and answers the mode.
//
// The flash bridge: 0x2020 enable, 0x2021 busy, 0x2022 byte out, a read of
// 0x2023 clocks a byte in to 0x2024, 0x2025 chip select (the select level is 0
// for the chip ids 0x8_ and 0xA_, else 2; release is 2 - level). The flash
// answers its identification to 0x90, 0xAB and 0x9F, its status to 0x05, and
// takes write enable (0x06, or 0x50 for flash type 1), write disable (0x04) and
// write status (0x01). Selectors 7, 8 and 16 take its command table; 13
// prepares a write, 14 sets the address of a transfer, and 15 moves
// `transferLength` bytes (4096 or 64) of its 64 KiB.
//
// Thread-safe: one lock around every query. Read the fields when no query runs.

#include "platform/extensionunit/ExtensionUnitDevice.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform::extensionunit {

class FakeExtensionUnitDevice : public ExtensionUnitDevice
{
public:
  /// Which property set the unit answers; the other answers ENOENT.
  enum class Answers { FirstSet, SecondSetOnly, Neither };

  struct Operation
  {
    std::uint8_t selector = 0;
    Request request = Request::SetCurrent;
    /// The bytes sent, or the bytes answered.
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Operation&, const Operation&) = default;
  };

  static constexpr std::size_t kFlashSize = 64 * 1024;

  explicit FakeExtensionUnitDevice(std::uint8_t chipId = 0x85, char state = '=');

  /// The flash answers the identification of a flash type (0 to 5; 6 for the
  /// type-2 chip that answers only 0xAB); unknown types answer all 0xFF.
  void identifyAsFlashType(int type);

  // The camera.
  std::map<std::uint16_t, std::uint8_t> registers;
  std::uint8_t mode = 141;
  /// The commands 140 to 142 taken, in order.
  std::vector<std::uint8_t> commands;
  Answers answers = Answers::FirstSet;

  // The flash.
  std::array<std::uint8_t, 3> answer90{};
  std::array<std::uint8_t, 3> answerAB{};
  std::array<std::uint8_t, 3> answer9F{};
  /// The flash type whose write enable for the status is 0x50.
  bool enableStatusWith50 = false;
  std::uint8_t status = 0x0C;
  /// Every value written to the status register.
  std::vector<std::uint8_t> statusWrites;
  /// The command table taken through selectors 7 and 8, and the mode byte of 16.
  std::array<std::uint8_t, 12> commandTable{};
  std::uint8_t flashMode = 0xFF;
  int commandTablesSent = 0;
  /// The addresses of prepared writes (selector 13).
  std::vector<std::uint32_t> preparedWrites;
  std::uint16_t transferLength = 4096;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);

  // Failure injection.
  /// Every query answers this error: the node does not open.
  int openError = 0;
  /// Sets and gets of these selectors answer EIO.
  std::set<std::uint8_t> failingSets;
  std::set<std::uint8_t> failingGets;
  /// The bridge's busy register never reads 0.
  bool bridgeAlwaysBusy = false;
  /// Each query yields the processor when it is done, so that the operations
  /// of calls on other threads get their chance to fall between.
  bool yieldAfterQueries = false;

  /// Every operation that reached the unit, in order.
  std::vector<Operation> operations;

  int open() override;
  int query(const Guid& unit, std::uint8_t selector, Request request, std::uint8_t* data,
            std::uint16_t size) override;

private:
  int answer(const Guid& unit, std::uint8_t selector, Request request, std::uint8_t* data,
             std::uint16_t size);
  int setControl(std::uint8_t selector, const std::uint8_t* data, std::uint16_t size);
  int getControl(std::uint8_t selector, std::uint8_t* data, std::uint16_t size);
  std::uint16_t lengthOf(std::uint8_t selector) const;
  void writeRegister(std::uint16_t address, std::uint8_t value);
  std::uint8_t readRegister(std::uint16_t address);
  std::uint8_t selectLevel() const;
  void endFlashCommand();
  std::uint8_t flashByteIn();

  std::mutex _mutex;
  std::uint16_t _address = 0;
  std::uint8_t _tableIndex = 0;
  std::uint32_t _flashAddress = 0;
  bool _selected = false;
  std::vector<std::uint8_t> _flashCommand;
  std::size_t _bytesIn = 0;
  bool _writeEnabled = false;
  int _statusBusyReads = 0;
};

} // namespace platform::extensionunit
