#pragma once
// Sample memory of the stages: an allocator lends a fixed number of equal
// buffers as media samples, and a buffer comes back to it when the last
// handle of its sample drops (also after the allocator itself has gone: the
// buffer is then freed).
//
//   auto allocator = MemAllocator::create();
//   AllocatorProperties granted;
//   allocator->setProperties({3, 921600, 32, 0}, granted);
//   allocator->commit();
//   std::shared_ptr<MediaSampleBuffer> sample = allocator->getBuffer(100);
//
// Thread-safe: samples are handed out and returned from any thread. A sample
// itself is bound to one thread at a time.

#include "posekit/videopipe/media/HResult.h"

#include <cstdint>
#include <memory>

namespace DirectShow {

/// One buffer as a stage sees it: memory, valid length, times and the sync flag.
class MediaSampleBuffer
{
public:
  /// A sample over caller memory of size bytes; owner keeps the memory alive. A null data
  /// pointer makes a sample whose buffer cannot be reached.
  MediaSampleBuffer(std::uint8_t* data, std::int32_t size, std::shared_ptr<void> owner = {});
  MediaSampleBuffer(const MediaSampleBuffer&) = delete;
  MediaSampleBuffer& operator=(const MediaSampleBuffer&) = delete;
  virtual ~MediaSampleBuffer();

  /// S_OK and the buffer; E_POINTER (data null) when there is none.
  HRESULT getPointer(std::uint8_t** data) const noexcept;
  /// The buffer's size in bytes, not the valid length.
  std::int32_t size() const noexcept { return _size; }
  std::int32_t actualDataLength() const noexcept { return _length; }
  /// E_INVALIDARG for a length outside 0 ... size.
  HRESULT setActualDataLength(std::int32_t length) noexcept;
  /// Start and end time in 100-ns units; S_FALSE (and nothing written) when they are not set.
  HRESULT getTime(std::int64_t& start, std::int64_t& end) const noexcept;
  void setTime(std::int64_t start, std::int64_t end) noexcept;
  bool isSyncPoint() const noexcept { return _syncPoint; }
  void setSyncPoint(bool sync) noexcept { _syncPoint = sync; }
  /// A sample over caller memory with an owner: lets the owner go now, when the stage that
  /// reads the sample is done with its data before the sample is released; the buffer then
  /// cannot be reached (size 0). Nothing for any other sample.
  void releaseOwnedMemory() noexcept;

private:
  std::uint8_t* _data;
  std::int32_t _size;
  std::int32_t _length;
  std::int64_t _start = 0;
  std::int64_t _end = 0;
  bool _timeSet = false;
  bool _syncPoint = false;
  std::shared_ptr<void> _owner;
};

struct AllocatorProperties
{
  std::int32_t cBuffers = 0;
  std::int32_t cbBuffer = 0;
  std::int32_t cbAlign = 1;
  std::int32_t cbPrefix = 0;

  friend bool operator==(const AllocatorProperties&, const AllocatorProperties&) = default;
};

class MemAllocator
{
public:
  static std::shared_ptr<MemAllocator> create();
  ~MemAllocator();
  MemAllocator(const MemAllocator&) = delete;
  MemAllocator& operator=(const MemAllocator&) = delete;

  /// Asks for buffers; `actual` receives what was granted: at least one buffer of at least
  /// one byte, an alignment raised to a power of two (1 ... 4096) and a prefix of 0 or
  /// more (commit rounds it up to the alignment). E_UNEXPECTED, and nothing changes, while
  /// committed or while samples are out.
  HRESULT setProperties(const AllocatorProperties& request, AllocatorProperties& actual);
  HRESULT getProperties(AllocatorProperties& actual) const;
  /// Allocates the buffers; E_OUTOFMEMORY when that fails.
  HRESULT commit();
  /// Hands out no more samples and wakes every waiting getBuffer; samples out stay valid.
  void decommit();
  bool isCommitted() const;

  /// A free buffer as a sample (valid length its size, no times), waiting up to timeoutMs
  /// (0: no wait, negative: until one is free or the allocator is decommitted); null when
  /// none came or the allocator is not committed.
  std::shared_ptr<MediaSampleBuffer> getBuffer(int timeoutMs);
  /// Buffers not lent out.
  int freeBuffers() const;

  /// What the allocator shares with the samples it lent (private to its implementation).
  struct State;

private:
  MemAllocator();
  std::shared_ptr<State> _state;
};

} // namespace DirectShow
