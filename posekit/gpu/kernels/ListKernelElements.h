#pragma once
// The arithmetic of the list kernel's entries, shared by the device code and
// its host emulation.

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/ListKernelParams.h"

namespace ov::cuda::kernels::list {

template <class T> PK_HD T* at(std::uint64_t address)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

/// One block; the scan is short (at most 512 values), so its first thread does it.
template <class B> PK_HD void findValuesGreaterThan(const FindValuesParams& p, const B& block)
{
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    const std::uint8_t* values = at<const std::uint8_t>(p.values);
    std::uint32_t* indices = at<std::uint32_t>(p.indices);
    std::uint32_t count = 0;
    for (int i = 0; i < p.n; ++i)
      if (values[i] > p.threshold)
        indices[count++] = static_cast<std::uint32_t>(i);
    *at<std::uint32_t>(p.count) = count;
  });
}

PK_HD void mapArray(const MapArrayParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  const std::uint32_t i = t.x;
  const std::uint32_t source = at<const std::uint32_t>(p.index)[i];
  const auto* from =
      at<const unsigned char>(p.src) + static_cast<std::size_t>(source) * p.element_size;
  auto* to = at<unsigned char>(p.dst) + static_cast<std::size_t>(i) * p.element_size;
  for (int b = 0; b < p.element_size; ++b)
    to[b] = from[b];
}

/// Sorts the block's n values (n <= 2048) by a bitonic network over the indices
/// padded to p, a power of two: 2p bytes of indices, then the values or the
/// second words gathered through them (4p bytes).
template <class B> PK_HD void sortValues(const SortParams& p, bool descending, const B& block)
{
  const unsigned n = static_cast<unsigned>(p.n);
  unsigned pow2 = 1;
  while (pow2 < n)
    pow2 *= 2;
  auto* order = reinterpret_cast<std::uint16_t*>(block.shared());
  auto* gathered = reinterpret_cast<std::uint32_t*>(block.shared() + 2 * pow2);
  std::uint8_t* values = at<std::uint8_t>(p.values);
  const unsigned threads = block.threads();
  // Index a before index b: padding goes last, equal values keep their order.
  const auto before = [&](unsigned a, unsigned b) {
    if (a >= n || b >= n)
      return a < b;
    if (values[a] != values[b])
      return descending ? values[a] > values[b] : values[a] < values[b];
    return a < b;
  };
  block.each([&](unsigned tid) {
    for (unsigned i = tid; i < pow2; i += threads)
      order[i] = static_cast<std::uint16_t>(i);
  });
  block.sync();
  for (unsigned k = 2; k <= pow2; k *= 2)
    for (unsigned j = k / 2; j > 0; j /= 2) {
      block.each([&](unsigned tid) {
        for (unsigned i = tid; i < pow2; i += threads) {
          const unsigned l = i ^ j;
          if (l <= i)
            continue;
          const bool up = (i & k) == 0;
          const unsigned a = order[i], b = order[l];
          if (up ? before(b, a) : before(a, b)) {
            order[i] = static_cast<std::uint16_t>(b);
            order[l] = static_cast<std::uint16_t>(a);
          }
        }
      });
      block.sync();
    }
  auto* gathered_bytes = reinterpret_cast<std::uint8_t*>(gathered);
  block.each([&](unsigned tid) {
    for (unsigned i = tid; i < n; i += threads)
      gathered_bytes[i] = values[order[i]];
  });
  block.sync();
  block.each([&](unsigned tid) {
    for (unsigned i = tid; i < n; i += threads)
      values[i] = gathered_bytes[i];
  });
  block.sync();
  if (p.second == 0)
    return;
  std::uint32_t* second = at<std::uint32_t>(p.second);
  block.each([&](unsigned tid) {
    for (unsigned i = tid; i < n; i += threads)
      gathered[i] = second[order[i]];
  });
  block.sync();
  block.each([&](unsigned tid) {
    for (unsigned i = tid; i < n; i += threads)
      second[i] = gathered[i];
  });
}

/// The smallest index whose value is below the threshold, found by every thread
/// for its share and combined in the first shared word.
template <class B> PK_HD void firstValueLessThan(const FirstValueParams& p, const B& block)
{
  int* best = reinterpret_cast<int*>(block.shared());
  const std::uint8_t* values = at<const std::uint8_t>(p.values);
  const unsigned threads = block.threads();
  block.each([&](unsigned tid) {
    if (tid == 0)
      *best = p.n;
  });
  block.sync();
  block.each([&](unsigned tid) {
    for (int i = static_cast<int>(tid); i < p.n; i += static_cast<int>(threads))
      if (values[i] < p.threshold) {
        block.atomicMinInt(best, i);
        break;
      }
  });
  block.sync();
  block.each([&](unsigned tid) {
    if (tid == 0)
      *at<std::int32_t>(p.result) = *best < p.n ? *best : -1;
  });
}

} // namespace ov::cuda::kernels::list
