#pragma once
// HeadTrackerPack::HeadModelInterface: the abstract type through which head models
// travel between the head tracker, its workers and the files and streams they are
// kept in. The textured head model is its one implementation.
//
// Stream contract of every implementation: serialize writes Header and then
// version() as 32-bit big-endian integers, then its own body; deserialize(stream,
// offset) is told in offset how many of those leading bytes the caller has already
// consumed: 0 (it reads and checks Header, then the version), 4 (the version only) or
// 8 (neither). Another header, version or offset is a fatal precondition failure.
// cloneFrom requires a model of the same version.
//
// Thread-safety is the implementation's.

#include "posekit/foundation/Uuid.h"

#include <cstdint>
#include <memory>

class QDataStream;

namespace HeadTrackerPack {

class HeadModelInterface
{
public:
  /// The first 32-bit value of every serialised head model.
  static constexpr std::uint32_t Header = 0x53;

  HeadModelInterface() = default;
  HeadModelInterface(const HeadModelInterface&) = delete;
  HeadModelInterface& operator=(const HeadModelInterface&) = delete;
  virtual ~HeadModelInterface();

  /// The implementation's format version.
  virtual std::uint32_t version() const = 0;
  /// The model's identifier; copies of it share one value.
  virtual ov::uuid::Uuid id() const = 0;
  /// The number of captured views of the model.
  virtual double numberOfViews() const = 0;
  /// Makes this model a copy of other.
  virtual void cloneFrom(const std::shared_ptr<const HeadModelInterface>& other) = 0;
  virtual void serialize(QDataStream& stream) const = 0;
  virtual void deserialize(QDataStream& stream, unsigned offset) = 0;
};

} // namespace HeadTrackerPack
