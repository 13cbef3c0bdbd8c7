#pragma once
// Description of the x86 processor the library runs on, gathered once with
// the CPUID instruction: vendor, name, the vector instruction sets that pick
// the faster code paths, cache sizes, cores and logical processors.
//
// Thread-safe after construction (read-only). The process-wide description
// is built by the foundation start-up, before other threads use it.

#include <cstdint>
#include <string>

namespace platform::cpuid {
class CpuidSource;
}

namespace ov::platform {

class CpuInfo
{
public:
  enum VendorId
  {
    VENDOR_UNKNOWN = 0,
    VENDOR_INTEL = 1,
    VENDOR_AMD = 2,
  };

  /// Vector instruction sets, read from CPUID leaf 1 (AVX2 from leaf 7).
  enum Feature
  {
    MMX = 0,    // EDX bit 23
    SSE = 1,    // EDX bit 25
    SSE2 = 2,   // EDX bit 26
    SSE3 = 3,   // ECX bit 0
    SSSE3 = 4,  // ECX bit 9
    SSE4_1 = 5, // ECX bit 19
    SSE4_2 = 6, // ECX bit 20
    /// Leaf 7 EBX bit 5, and only when the operating system saves the
    /// SSE and AVX register states (leaf 1 ECX bit 27, XGETBV bits 1-2).
    AVX2 = 7,
    /// Fused multiply-add: leaf 1 ECX bit 12, with the same register states.
    FMA = 8,
  };

  CpuInfo() = default;
  CpuInfo(const CpuInfo&) = delete;
  CpuInfo& operator=(const CpuInfo&) = delete;
  virtual ~CpuInfo();

  virtual VendorId vendor() const = 0;
  /// The brand index of CPUID leaf 1 (EBX bits 0-7).
  virtual int brandIndex() const = 0;
  /// The operating system's number of logical processors.
  virtual int numberOfProcessors() const = 0;
  /// Whether the processor has the feature; false for any value not a Feature.
  virtual bool hasFeature(int feature) const = 0;
  /// The level-1 data cache line size in bytes.
  virtual unsigned cacheLineSize() const = 0;
  virtual std::string processorName() const = 0;
  /// The description text, lines ended by line feeds.
  virtual std::string description() const = 0;
  /// Physical cores of the processor (1 when unknown).
  virtual int numberOfCores() const = 0;
};

/// The process-wide description, built (and logged) on the first call.
const CpuInfo* cpuInfo();

} // namespace ov::platform
