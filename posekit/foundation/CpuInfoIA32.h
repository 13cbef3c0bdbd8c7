#pragma once
// The CPUID-based processor description (see CpuInfo).

#include "posekit/foundation/CpuInfo.h"

#include "platform/cpuid/CpuidSource.h"

#include <array>

namespace ov::platform {

/// Reads CPUID leaves 0 to 3 and the extended leaves up to 0x80000006 (and
/// 0x80000007 on older AMD processors), takes the cache sizes from the leaf-2
/// descriptors (Intel) or the extended leaves, and logs the whole description
/// with the raw registers at level 2.
///
/// A processor, or a virtual machine, that reports no level-1 data cache
/// keeps the default line size of 64 bytes and the construction logs a
/// warning; nothing fails.
class CpuInfoIA32 final : public CpuInfo
{
public:
  /// The processor this process runs on.
  CpuInfoIA32();
  /// A processor described by `source`, with the given counts.
  CpuInfoIA32(::platform::cpuid::CpuidSource& source, int logicalProcessors, int cores);

  VendorId vendor() const override { return m_vendorId; }
  int brandIndex() const override { return m_brandIndex; }
  int numberOfProcessors() const override { return m_processors; }
  bool hasFeature(int feature) const override;
  unsigned cacheLineSize() const override { return m_dataCacheInfo[LEVEL1].lineSize; }
  std::string processorName() const override { return m_processorName; }
  std::string description() const override;
  int numberOfCores() const override { return m_cores; }

  std::string vendorName() const { return m_vendorName; }
  /// 0 the time-stamp counter is invariant, 1 it is not, 2 not determined.
  int tscState() const { return m_tscState; }
  /// {size in kilobytes, line size in bytes} of a cache (all 0 when unknown).
  struct CacheInfo
  {
    std::uint32_t sizeKb = 0;
    std::uint32_t lineSize = 0;
  };
  enum CacheRecord
  {
    LEVEL1 = 0,        // level-1 data
    LEVEL1_INSTRUCTION,
    LEVEL2,
    LEVEL3,
  };
  CacheInfo cache(CacheRecord record) const { return m_dataCacheInfo[record]; }
  /// Whether no level-1 data line size was reported and 64 bytes are assumed.
  bool usesDefaultLineSize() const { return m_defaultLineSize; }

  /// The text logged at construction: a line feed, the description, the TSC
  /// line when known, and the kept registers of every leaf read.
  std::string logText() const;

private:
  using Registers = ::platform::cpuid::Registers;

  void gather(::platform::cpuid::CpuidSource& source);
  void scanCacheDescriptors(::platform::cpuid::CpuidSource& source);
  void readAvxSets(::platform::cpuid::CpuidSource& source, std::uint32_t highestLeaf);
  void nameFromBrandIndex();
  void logCpuInfo() const;

  VendorId m_vendorId = VENDOR_UNKNOWN;
  std::string m_vendorName = "Unknown";
  std::string m_processorName = "Unknown";
  int m_brandIndex = 0;
  int m_processors = 1;
  int m_tscState = 2;
  std::array<CacheInfo, 4> m_dataCacheInfo{};
  std::uint32_t m_highestCpuid = 0;
  std::uint32_t m_highestCpuidExt = 0;
  std::array<Registers, 4> m_basic{};    // leaves 0 to 3 (leaf 2: first pass)
  std::array<Registers, 7> m_extended{}; // leaves 0x80000000 to 0x80000006
  bool m_avx2 = false;
  bool m_fma = false;
  bool m_defaultLineSize = false;
  bool m_noLevel1FromExtended = false;
  int m_cores = 1;
};

} // namespace ov::platform
