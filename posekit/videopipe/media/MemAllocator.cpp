/*
 * Lends aligned heap blocks as media samples and takes them back through a State object that the
 * allocator shares with the samples it lent. setProperties fixes the sizes, commit allocates the
 * blocks, getBuffer wraps one in a LentBuffer, and that sample's destructor passes the block to
 * giveBack. Whether a returned block is kept or freed depends on State's committed flag at that
 * moment. State's mutex guards the flag, the properties, the count of blocks out and the free
 * list.
 */
#include "posekit/videopipe/media/MemAllocator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace DirectShow {

// The initializers rely on the declaration order _data, _size, _length. Null data or a negative
// size gives size 0, after which 0 is the only valid length.
MediaSampleBuffer::MediaSampleBuffer(std::uint8_t* data, std::int32_t size, std::shared_ptr<void> owner)
    : _data(data), _size(data ? std::max(size, 0) : 0), _length(_size), _owner(std::move(owner))
{
}

MediaSampleBuffer::~MediaSampleBuffer() = default;

HRESULT MediaSampleBuffer::getPointer(std::uint8_t** data) const noexcept
{
  if (!data)
    return E_POINTER;
  *data = _data;
  return _data ? S_OK : E_POINTER;
}

HRESULT MediaSampleBuffer::setActualDataLength(std::int32_t length) noexcept
{
  if (length < 0 || length > _size)
    return E_INVALIDARG;
  _length = length;
  return S_OK;
}

void MediaSampleBuffer::releaseOwnedMemory() noexcept
{
  // Buffers lent by the allocator have no owner, so they leave here unchanged and their block
  // still goes back through the destructor.
  if (!_owner)
    return;
  _owner.reset();
  _data = nullptr;
  _size = 0;
  _length = 0;
}

HRESULT MediaSampleBuffer::getTime(std::int64_t& start, std::int64_t& end) const noexcept
{
  if (!_timeSet)
    return S_FALSE;
  start = _start;
  end = _end;
  return S_OK;
}

void MediaSampleBuffer::setTime(std::int64_t start, std::int64_t end) noexcept
{
  _start = start;
  _end = end;
  _timeSet = true;
}

// Named rather than anonymous: a class of external linkage holds these.
namespace mem_allocator {

// Blocks come from std::aligned_alloc and so must go to std::free, not to the delete of the
// default deleter.
struct AlignedFree
{
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, AlignedFree>;

} // namespace mem_allocator

using mem_allocator::AlignedFree;
using mem_allocator::Block;

// Shared with every sample out, so that a buffer finds its way back (or is freed) whether
// or not the allocator still exists.
struct MemAllocator::State
{
  mutable std::mutex mutex;
  std::condition_variable returned;
  AllocatorProperties properties{1, 1, 1, 0};
  bool committed = false;
  int out = 0;
  std::vector<Block> free;

  // A block that was out across a decommit and a new commit joins the new free list. It fits there
  // because setProperties refuses to change sizes while blocks are out.
  void giveBack(std::uint8_t* block)
  {
    std::lock_guard lock(mutex);
    --out;
    if (committed)
      free.emplace_back(block);
    else
      std::free(block);
    returned.notify_one();
  }
};

namespace {

// A lent buffer: gives its block back when the sample goes.
class LentBuffer final : public MediaSampleBuffer
{
public:
  LentBuffer(std::uint8_t* block, const AllocatorProperties& properties,
             std::shared_ptr<MemAllocator::State> state)
      : MediaSampleBuffer(block + properties.cbPrefix, properties.cbBuffer), _block(block),
        _state(std::move(state))
  {
  }
  // The body runs before _state is destroyed, so State outlives giveBack even when this sample
  // holds the last reference.
  ~LentBuffer() override { _state->giveBack(_block); }

private:
  std::uint8_t* _block;
  std::shared_ptr<MemAllocator::State> _state;
};

std::int32_t alignmentOf(std::int32_t requested)
{
  // Doubling from 1 turns 24 into 32, leaves 0 or a negative request at 1, and stops at 4096 for
  // 5000.
  std::int32_t align = 1;
  while (align < requested && align < 4096)
    align *= 2;
  return align;
}

} // namespace

MemAllocator::MemAllocator() : _state(std::make_shared<State>()) {}

// Clears the committed flag, so that samples still out free their blocks on return instead of
// refilling a list nobody draws from.
MemAllocator::~MemAllocator() { decommit(); }

std::shared_ptr<MemAllocator> MemAllocator::create()
{
  return std::shared_ptr<MemAllocator>(new MemAllocator());
}

HRESULT MemAllocator::setProperties(const AllocatorProperties& request, AllocatorProperties& actual)
{
  std::lock_guard lock(_state->mutex);
  if (_state->committed || _state->out > 0)
    return E_UNEXPECTED;
  AllocatorProperties granted;
  granted.cBuffers = std::max(request.cBuffers, 1);
  granted.cbBuffer = std::max(request.cbBuffer, 1);
  granted.cbAlign = alignmentOf(request.cbAlign);
  granted.cbPrefix = std::max(request.cbPrefix, 0);
  _state->properties = granted;
  actual = granted;
  return S_OK;
}

HRESULT MemAllocator::getProperties(AllocatorProperties& actual) const
{
  std::lock_guard lock(_state->mutex);
  actual = _state->properties;
  return S_OK;
}

HRESULT MemAllocator::commit()
{
  std::lock_guard lock(_state->mutex);
  if (_state->committed)
    return S_OK;
  const AllocatorProperties& p = _state->properties;
  // The prefix lies in front of the buffer, which starts on the alignment.
  const std::size_t align = static_cast<std::size_t>(std::max(p.cbAlign, static_cast<std::int32_t>(alignof(void*))));
  // Rounds up to whole alignments: align 32, prefix 10 and buffer 100 give prefix 32 and 160
  // bytes. The buffer then starts aligned, and the size is the multiple of the alignment that
  // aligned_alloc expects.
  const std::size_t prefix = (static_cast<std::size_t>(p.cbPrefix) + align - 1) / align * align;
  const std::size_t bytes = (prefix + static_cast<std::size_t>(p.cbBuffer) + align - 1) / align * align;
  _state->properties.cbPrefix = static_cast<std::int32_t>(prefix);
  std::vector<Block> blocks;
  // Blocks still out from an earlier commit count towards the total: with 3 buffers and 1 out, two
  // are allocated. On failure the local vector frees what it has and the allocator stays
  // uncommitted.
  for (int i = _state->out; i < p.cBuffers; ++i) {
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(align, bytes));
    if (!block)
      return E_OUTOFMEMORY;
    blocks.emplace_back(block);
  }
  _state->free = std::move(blocks);
  _state->committed = true;
  return S_OK;
}

void MemAllocator::decommit()
{
  std::lock_guard lock(_state->mutex);
  _state->committed = false;
  _state->free.clear();
  _state->returned.notify_all();
}

bool MemAllocator::isCommitted() const
{
  std::lock_guard lock(_state->mutex);
  return _state->committed;
}

int MemAllocator::freeBuffers() const
{
  std::lock_guard lock(_state->mutex);
  return static_cast<int>(_state->free.size());
}

std::shared_ptr<MediaSampleBuffer> MemAllocator::getBuffer(int timeoutMs)
{
  std::unique_lock lock(_state->mutex);
  const auto ready = [this] { return !_state->committed || !_state->free.empty(); };
  if (timeoutMs < 0)
    _state->returned.wait(lock, ready);
  else
    _state->returned.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  if (!_state->committed || _state->free.empty())
    return nullptr;
  // Ownership must leave the unique_ptr before pop_back, which would otherwise free the block.
  std::uint8_t* block = _state->free.back().release();
  _state->free.pop_back();
  ++_state->out;
  const AllocatorProperties properties = _state->properties;
  // giveBack in the handler below locks the same non-recursive mutex, so the lock has to be
  // dropped first.
  lock.unlock();
  try {
    return std::make_shared<LentBuffer>(block, properties, _state);
  } catch (...) {
    _state->giveBack(block);
    throw;
  }
}

} // namespace DirectShow
