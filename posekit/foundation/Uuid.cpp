/*
 * A Uuid holds a shared pointer to a constant QUuid, so copying one copies only the pointer, while
 * comparisons and text go through it to the value.
 */
#include "posekit/foundation/Uuid.h"

#include <QString>
#include <QUuid>

namespace ov::uuid {

namespace {
const std::shared_ptr<const QUuid>& nilValue()
{
  // Made once, even when several threads come first together; default-constructed Uuids then share
  // it without allocating.
  static const std::shared_ptr<const QUuid> nil = std::make_shared<const QUuid>();
  return nil;
}
} // namespace

Uuid::Uuid() : _value(nilValue()) {}

Uuid::Uuid(std::uint32_t l, std::uint16_t w1, std::uint16_t w2, std::uint8_t b1, std::uint8_t b2,
           std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7,
           std::uint8_t b8)
    : _value(std::make_shared<const QUuid>(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8))
{
}

Uuid::Uuid(std::shared_ptr<const QUuid> value) : _value(std::move(value)) {}

Uuid Uuid::create() { return Uuid(std::make_shared<const QUuid>(QUuid::createUuid())); }

ov::string::String Uuid::toString() const { return ov::string::String(_value->toString()); }

bool Uuid::operator==(const Uuid& other) const { return *_value == *other._value; }

// Formats both sides on each call, so every comparison in a sort or ordered map builds two
// strings.
bool Uuid::operator<(const Uuid& other) const { return _value->toString() < other._value->toString(); }

} // namespace ov::uuid
