#pragma once
// A 128-bit unique identifier: an immutable value whose copies share one
// QUuid. Thread-safe to copy and compare from any thread.

#include "posekit/foundation/String.h"

#include <cstdint>
#include <memory>

class QUuid;

namespace ov::uuid {

class Uuid {
public:
  /// The nil identifier (all 128 bits 0).
  Uuid();
  /// The identifier with these fields (the layout of a GUID).
  Uuid(std::uint32_t l, std::uint16_t w1, std::uint16_t w2, std::uint8_t b1, std::uint8_t b2,
       std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7,
       std::uint8_t b8);

  /// A new random identifier.
  static Uuid create();

  /// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower-case digits.
  ov::string::String toString() const;

  bool operator==(const Uuid& other) const;
  bool operator!=(const Uuid& other) const { return !(*this == other); }
  /// Orders by the text, which is the order of the 32-bit field, the two
  /// 16-bit fields and the eight bytes, each unsigned: a strict weak order
  /// consistent with ==.
  bool operator<(const Uuid& other) const;

private:
  explicit Uuid(std::shared_ptr<const QUuid> value);
  std::shared_ptr<const QUuid> _value; // never null
};

} // namespace ov::uuid
