#pragma once
// The processor's CPUID instruction behind a replaceable source, and the
// operating system's processor counts.
//
// The system source executes CPUID (through the compiler's <cpuid.h>);
// `CannedCpuid` answers from a table of register sets, so tests can describe
// any processor. Sources are not synchronised: use one from one thread.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace platform::cpuid {

struct Registers
{
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  friend bool operator==(const Registers&, const Registers&) = default;
};

class CpuidSource
{
public:
  virtual ~CpuidSource();
  /// The registers CPUID gives for the leaf (sub-leaf 0).
  virtual Registers query(std::uint32_t leaf) = 0;
  /// The extended control register XGETBV gives (0: the register states the
  /// operating system saves). Only valid when CPUID leaf 1 reports OSXSAVE.
  virtual std::uint64_t extendedControl(std::uint32_t index) = 0;
};

/// The processor this process runs on. Leaves above the processor's highest
/// give zeros.
CpuidSource& systemCpuid();

/// Answers from a table. A leaf given several register sets answers them in
/// turn on repeated reads and then keeps the last (leaf 2 is read once per
/// pass); a leaf not in the table gives zeros.
class CannedCpuid final : public CpuidSource
{
public:
  CannedCpuid() = default;
  CannedCpuid& set(std::uint32_t leaf, Registers registers);
  CannedCpuid& set(std::uint32_t leaf, std::vector<Registers> successiveReads);
  Registers query(std::uint32_t leaf) override;
  /// Sets what XGETBV gives for register 0 (zero until set).
  CannedCpuid& setExtendedControl(std::uint64_t xcr0);
  std::uint64_t extendedControl(std::uint32_t index) override;
  /// How often the leaf was read.
  int reads(std::uint32_t leaf) const;

private:
  struct Entry
  {
    std::vector<Registers> answers;
    int reads = 0;
  };
  std::map<std::uint32_t, Entry> m_leaves;
  std::uint64_t m_xcr0 = 0;
};

/// The logical processors the system has online (at least 1).
int logicalProcessorCount();

/// Physical cores of one processor package (1 when the system cannot tell).
int physicalCoreCount();

/// The "cpu cores" value of the first processor in a /proc/cpuinfo text; 0
/// when there is none.
int coresFromCpuinfo(std::string_view cpuinfoText);

} // namespace platform::cpuid
