/*
 * Feeds CpuInfoIA32 canned CPUID register values and checks the names, caches, features and log
 * text it derives from them. Many tests start from modernIntel, replace the leaves they are about,
 * and then construct the CpuInfoIA32, which reads the leaves and logs its text during
 * construction. Leaves therefore have to be set, and a LogRecorder put in place, before that
 * construction. CannedCpuid also counts reads per leaf, which lets tests check that a leaf was
 * read twice or not at all. Two tests use the real processor through cpuInfo() instead.
 */
#include "posekit/foundation/CpuInfoIA32.h"

#include "posekit/foundation/tests/LogRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace cpu_info_test {

using ov::platform::CpuInfo;
using ov::platform::CpuInfoIA32;
using platform::cpuid::CannedCpuid;
using platform::cpuid::Registers;

// CPUID returns the vendor name in the order EBX, EDX, ECX, so "GenuineIntel" splits into Genu,
// ineI and ntel. The copy takes 12 characters without looking for an end, so vendor must have at
// least that many.
Registers vendorLeaf(std::uint32_t highest, const char* vendor)
{
  Registers r{highest, 0, 0, 0};
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

// Leaves 0x80000002 to 0x80000004 spelling `name`.
void brandString(CannedCpuid& cpu, const char* name)
{
  // The zeroed 48 bytes pad a short name: the 25 characters of modernIntel's name fill the first
  // leaf, put 9 into the second and leave the third zero. A name longer than 48 characters is cut.
  char text[48] = {};
  std::memcpy(text, name, std::min(std::strlen(name), sizeof text));
  for (std::uint32_t i = 0; i < 3; ++i) {
    Registers r;
    // Copying 16 bytes over Registers relies on its four 32-bit fields lying in the order EAX,
    // EBX, ECX, EDX.
    std::memcpy(&r, text + 16 * i, 16);
    cpu.set(0x80000002u + i, r);
  }
}

// Leaf 1 EAX holds the family from bit 8 and the model from bit 4, so this is 0x670.
constexpr std::uint32_t kFamily6Model7 = (6u << 8) | (7u << 4);
// Leaf 1 EDX bits 23, 25 and 26 report MMX, SSE and SSE2.
constexpr std::uint32_t kFeaturesEdx = (1u << 23) | (1u << 25) | (1u << 26);
// Leaf 1 ECX bits 0 and 9 report SSE3 and SSSE3; bits 19 and 20, for SSE4.1 and SSE4.2, stay
// clear.
constexpr std::uint32_t kFeaturesEcx = (1u << 0) | (1u << 9);

CannedCpuid modernIntel()
{
  CannedCpuid cpu;
  cpu.set(0, vendorLeaf(0xD, "GenuineIntel"));
  cpu.set(1, Registers{kFamily6Model7, 0x00000800, kFeaturesEcx, kFeaturesEdx});
  // One pass: L1 data 0x2C and L1 instruction 0x30 in EAX, 0x49 (not a cache
  // of the table) in EBX, level 2 0x7D in ECX, and EDX marked invalid.
  cpu.set(2, Registers{0x00302C01, 0x00000049, 0x0000007D, 0x80000022});
  cpu.set(0x80000000u, Registers{0x80000008u, 0, 0, 0});
  // ECX carries the level 2 size in kilobytes in its upper 16 bits and the line size in its low
  // byte: 0x01000040 is 256 KB with 64-byte lines.
  cpu.set(0x80000006u, Registers{0, 0, (256u << 16) | 64u, 0});
  brandString(cpu, "  Canned(R) CPU @ 1.00GHz");
  return cpu;
}

TEST(CpuInfoIA32, IntelWithBrandStringAndCacheDescriptors)
{
  CannedCpuid cpu = modernIntel();
  CpuInfoIA32 info(cpu, 8, 4);
  EXPECT_EQ(info.vendor(), CpuInfo::VENDOR_INTEL);
  EXPECT_EQ(info.vendorName(), "GenuineIntel");
  EXPECT_EQ(info.processorName(), "  Canned(R) CPU @ 1.00GHz");
  EXPECT_EQ(info.numberOfProcessors(), 8);
  EXPECT_EQ(info.numberOfCores(), 4);
  EXPECT_EQ(info.cacheLineSize(), 64u);
  // 64 is also the fallback line size, so this flag is what shows that the value came from a
  // descriptor.
  EXPECT_FALSE(info.usesDefaultLineSize());
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL1).sizeKb, 32u);
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL1_INSTRUCTION).sizeKb, 32u);
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL2).sizeKb, 256u); // leaf 0x80000006 overrides 0x7D
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL3).sizeKb, 0u);   // invalid register ignored
  EXPECT_EQ(info.tscState(), 2);
  EXPECT_EQ(info.description(),
            "Vendor Name      : GenuineIntel\n"
            "Processor Name   :   Canned(R) CPU @ 1.00GHz\n"
            "Total Cores      : 4\n"
            "Num CPUs         : 8\n"
            "L2 Cache Size    : 256 (kbytes)\n"
            "Cache Linesize   : 64 (bytes)\n"
            "MMX    Supported : true\n"
            "SSE    Supported : true\n"
            "SSE2   Supported : true\n"
            "SSE3   Supported : true\n"
            "SSSE3  Supported : true\n"
            "SSE4.1 Supported : false\n"
            "SSE4.2 Supported : false\n");
}

TEST(CpuInfoIA32, FeatureQueries)
{
  CannedCpuid cpu = modernIntel();
  // SSE2 is set without MMX or SSE, and SSE4.1 and SSE4.2 without SSE3, so a feature inferred from
  // a newer one would show up here. The bare numbers 9 and -1 must answer false.
  cpu.set(1, Registers{kFamily6Model7, 0, (1u << 19) | (1u << 20), 1u << 26});
  CpuInfoIA32 info(cpu, 1, 1);
  struct Row
  {
    int feature;
    bool has;
  };
  const Row rows[] = {{CpuInfo::MMX, false},   {CpuInfo::SSE, false},    {CpuInfo::SSE2, true},
                      {CpuInfo::SSE3, false},  {CpuInfo::SSSE3, false},  {CpuInfo::SSE4_1, true},
                      {CpuInfo::SSE4_2, true}, {CpuInfo::AVX2, false}, {CpuInfo::FMA, false},
                      {9, false},              {-1, false}};
  for (const Row& row : rows)
    EXPECT_EQ(info.hasFeature(row.feature), row.has) << row.feature;
}

// AVX2 is reported when leaf 7 EBX bit 5 is set, leaf 1 ECX bit 27 says the system has enabled
// XGETBV, and XCR0 has both bit 1 (SSE state) and bit 2 (AVX state). Thus 0x7 passes, 0x3 lacks
// bit 2 and 0x5 lacks bit 1. In the last row leaf 7 still holds the bit, so it is the highest
// leaf, 6, that turns the answer to false.
TEST(CpuInfoIA32, Avx2NeedsTheLeafSevenBitAndTheSavedRegisterStates)
{
  constexpr std::uint32_t osxsave = 1u << 27;
  constexpr std::uint32_t avx2 = 1u << 5;
  struct Row
  {
    const char* what;
    std::uint32_t highestLeaf, leaf1Ecx, leaf7Ebx;
    std::uint64_t xcr0;
    bool has;
  };
  const Row rows[] = {
      {"all present", 0xD, osxsave, avx2, 0x7, true},
      {"no leaf-7 bit", 0xD, osxsave, ~avx2, 0x7, false},
      {"system saves no registers", 0xD, 0, avx2, 0x7, false},
      {"AVX state not saved", 0xD, osxsave, avx2, 0x3, false},
      {"SSE state not saved", 0xD, osxsave, avx2, 0x5, false},
      {"leaf 7 beyond the highest", 6, osxsave, avx2, 0x7, false},
  };
  for (const Row& row : rows) {
    CannedCpuid cpu = modernIntel();
    cpu.set(0, vendorLeaf(row.highestLeaf, "GenuineIntel"));
    cpu.set(1, Registers{kFamily6Model7, 0x00000800, kFeaturesEcx | row.leaf1Ecx, kFeaturesEdx});
    cpu.set(7, Registers{0, row.leaf7Ebx, 0, 0});
    cpu.setExtendedControl(row.xcr0);
    CpuInfoIA32 info(cpu, 2, 2);
    EXPECT_EQ(info.hasFeature(CpuInfo::AVX2), row.has) << row.what;
    EXPECT_TRUE(info.hasFeature(CpuInfo::SSE2)) << row.what;
  }
}

// FMA's bit is in leaf 1, so the row whose highest leaf is 6 still answers true. Leaf 7 is zeroed
// throughout, which keeps AVX2 false while FMA varies and shows that the two answers are separate.
TEST(CpuInfoIA32, FmaNeedsTheLeafOneBitAndTheSavedRegisterStates)
{
  constexpr std::uint32_t osxsave = 1u << 27;
  constexpr std::uint32_t fma = 1u << 12;
  struct Row
  {
    const char* what;
    std::uint32_t highestLeaf, leaf1Ecx;
    std::uint64_t xcr0;
    bool has;
  };
  const Row rows[] = {
      {"all present", 0xD, osxsave | fma, 0x7, true},
      {"without leaf 7", 6, osxsave | fma, 0x7, true},
      {"no leaf-1 bit", 0xD, osxsave, 0x7, false},
      {"system saves no registers", 0xD, fma, 0x7, false},
      {"AVX state not saved", 0xD, osxsave | fma, 0x3, false},
  };
  for (const Row& row : rows) {
    CannedCpuid cpu = modernIntel();
    cpu.set(0, vendorLeaf(row.highestLeaf, "GenuineIntel"));
    cpu.set(1, Registers{kFamily6Model7, 0x00000800, (kFeaturesEcx & ~fma) | row.leaf1Ecx,
                         kFeaturesEdx});
    cpu.set(7, Registers{0, 0, 0, 0});
    cpu.setExtendedControl(row.xcr0);
    CpuInfoIA32 info(cpu, 2, 2);
    EXPECT_EQ(info.hasFeature(CpuInfo::FMA), row.has) << row.what;
    EXPECT_FALSE(info.hasFeature(CpuInfo::AVX2)) << row.what;
  }
}

TEST(CpuInfoIA32, ThisProcessorsAvx2AndFmaAgreeWithTheCompilersRunTimeCheck)
{
  // The compiler's check also reads leaf 7 and XGETBV, so it shows a wrong
  // bit or a wrongly read register state on the machine at hand.
  EXPECT_EQ(ov::platform::cpuInfo()->hasFeature(CpuInfo::AVX2),
            __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(ov::platform::cpuInfo()->hasFeature(CpuInfo::FMA), __builtin_cpu_supports("fma") != 0);
}

TEST(CpuInfoIA32, NoLevelOneDataDescriptorUsesTheDefaultLineSize)
{
  CannedCpuid cpu = modernIntel();
  cpu.set(2, Registers{0x00FF0001, 0, 0, 0}); // 0xFF: "see leaf 4", not a cache
  CpuInfoIA32 info(cpu, 2, 2);
  EXPECT_EQ(info.cacheLineSize(), 64u);
  EXPECT_TRUE(info.usesDefaultLineSize());
  EXPECT_NE(info.description().find(
                "Cache Linesize   : 64 (bytes) * Cache Descriptor not found - using default value\n"),
            std::string::npos);
}

TEST(CpuInfoIA32, SeveralDescriptorPassesAreAllRead)
{
  CannedCpuid cpu = modernIntel();
  // The two register sets answer successive reads of leaf 2. The low byte of the first, 2, asks
  // for two passes, and in the second the low byte is again a count, so 0x0A is its one
  // descriptor.
  cpu.set(2, {Registers{0x00000002, 0, 0, 0}, Registers{0x00000A02, 0, 0, 0}});
  CpuInfoIA32 info(cpu, 2, 2);
  EXPECT_EQ(cpu.reads(2), 2);
  EXPECT_EQ(info.cacheLineSize(), 32u); // 0x0A from the second pass
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL1).sizeKb, 8u);
}

TEST(CpuInfoIA32, HighestExtendedLeafSevenStillReadsNameAndCaches)
{
  CannedCpuid cpu = modernIntel();
  // A limit of 0x80000007 still covers the name leaves up to 0x80000004 and the cache leaf
  // 0x80000006, so neither may be lost.
  cpu.set(0x80000000u, Registers{0x80000007u, 0, 0, 0});
  CpuInfoIA32 info(cpu, 2, 2);
  EXPECT_EQ(info.processorName(), "  Canned(R) CPU @ 1.00GHz");
  EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL2).sizeKb, 256u);
  EXPECT_EQ(cpu.reads(0x80000001u), 1);
}

// ECX of leaf 0x80000005 gives the level 1 data size in KB in its top byte and the line size in
// its low byte, so (64 << 24) | 64 is a 64 KB cache with 64-byte lines. If the line size is 0 the
// whole entry is dropped: 32 KB without a line size is reported as size 0 with the default line of
// 64, plus a warning at log level 1.
TEST(CpuInfoIA32, AmdLevelOneFromExtendedLeafAndZerosOnlyWarn)
{
  struct Row
  {
    std::uint32_t leaf5Ecx;
    unsigned lineSize, sizeKb;
    bool warned;
  };
  const Row rows[] = {
      {(64u << 24) | 64u, 64, 64, false},
      {0, 64, 0, true},          // a virtual machine reporting nothing
      {(32u << 24) | 0u, 64, 0, true}, // a size without a line size
  };
  for (const Row& row : rows) {
    CannedCpuid cpu;
    cpu.set(0, vendorLeaf(0x10, "AuthenticAMD"));
    cpu.set(1, Registers{(0xFu << 8), 0, 0, kFeaturesEdx});
    cpu.set(0x80000007u, Registers{0, 0, 0, 1u << 8});
    cpu.set(0x80000000u, Registers{0x80000008u, 0, 0, 0});
    cpu.set(0x80000005u, Registers{0, 0, row.leaf5Ecx, 0});
    brandString(cpu, "Canned AMD");
    posekit::test::LogRecorder log(2);
    CpuInfoIA32 info(cpu, 4, 4);
    EXPECT_EQ(info.vendor(), CpuInfo::VENDOR_AMD);
    EXPECT_EQ(info.tscState(), 0);
    EXPECT_EQ(info.cacheLineSize(), row.lineSize) << row.leaf5Ecx;
    EXPECT_EQ(info.cache(CpuInfoIA32::LEVEL1).sizeKb, row.sizeKb) << row.leaf5Ecx;
    const auto warnings = log.containing("no level-1 data cache");
    EXPECT_EQ(warnings.size(), row.warned ? 1u : 0u) << row.leaf5Ecx;
    if (row.warned) {
      EXPECT_EQ(warnings[0].level, 1);
    }
    EXPECT_NE(info.logText().find(" TSC Invariant: true\n"), std::string::npos);
  }
}

// In the GenuineIntel rows the brand index in leaf 1 EBX picks the name. The CannedVendor rows
// have index 0 and are named by family and model, with the leaf 2 descriptor deciding between the
// two model 7 rows: 0x44 gives the Xeon and 0x40 the Celeron. Family 6 model 9 matches nothing and
// yields Unknown.
TEST(CpuInfoIA32, NamesFromTheBrandIndexTable)
{
  struct Row
  {
    const char* vendor;
    std::uint32_t leaf1Eax, brandIndex, leaf2Eax;
    const char* name;
  };
  const Row rows[] = {
      {"GenuineIntel", kFamily6Model7, 2, 0x01, "Genuine Intel Pentium(R) III processor"},
      {"GenuineIntel", kFamily6Model7, 1, 0x01, "Genuine Intel Celeron(TM) processor"},
      {"CannedVendor", kFamily6Model7, 0, 0x4401, "Intel Pentium(R) III Xeon(TM) processor"},
      {"CannedVendor", kFamily6Model7, 0, 0x4001, "Intel Celeron(TM) processor, model 5"},
      {"CannedVendor", (6u << 8) | (5u << 4), 0, 0x01, "Intel Pentium(R) II processor, model 5"},
      {"CannedVendor", (4u << 8) | (8u << 4), 0, 0x01, "IntelDX4(TM) processor"},
      {"CannedVendor", (4u << 8) | (9u << 4), 0, 0x01, "Intel 486 processor"},
      {"CannedVendor", (5u << 8), 0, 0x01, "Intel Pentium(R) processor"},
      {"CannedVendor", (6u << 8) | (9u << 4), 0, 0x01, "Unknown"},
  };
  for (const Row& row : rows) {
    CannedCpuid cpu;
    cpu.set(0, vendorLeaf(3, row.vendor));
    cpu.set(1, Registers{row.leaf1Eax, row.brandIndex, 0, 0});
    cpu.set(2, Registers{row.leaf2Eax, 0, 0, 0});
    // This text is planted so that a stray use of the brand string would change the name.
    brandString(cpu, "never read");
    CpuInfoIA32 info(cpu, 1, 1);
    EXPECT_EQ(info.processorName(), row.name) << row.name;
    EXPECT_EQ(cpu.reads(0x80000000u), 0) << row.name; // the extended leaves stay unread
  }
}

TEST(CpuInfoIA32, LogTextListsTheRegistersAndIsLoggedAtLevelTwo)
{
  CannedCpuid cpu = modernIntel();
  posekit::test::LogRecorder log(2);
  CpuInfoIA32 info(cpu, 8, 4);
  const std::string text = info.logText();
  EXPECT_EQ(text.substr(0, 20), "\nVendor Name      : ");
  EXPECT_NE(text.find("       CPUID 0: EAX:        0XD EBX: 0X756E6547 ECX: 0X6C65746E "
                      "EDX: 0X49656E69\n"),
            std::string::npos);
  // modernIntel sets no leaf 3, and the canned source answers zeros for it.
  EXPECT_NE(text.find("       CPUID 3: EAX:          0 EBX:          0 ECX:          0 "
                      "EDX:          0\n"),
            std::string::npos);
  EXPECT_NE(text.find("   CPUID EXT 6: EAX:          0 EBX:          0 ECX:  0X1000040 "),
            std::string::npos);
  // The AMD test expects a TSC line; this Intel description must have none.
  EXPECT_EQ(text.find("TSC"), std::string::npos);
  const auto logged = log.containing("Vendor Name      : GenuineIntel");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 2);
  EXPECT_EQ(logged[0].text, text);
  EXPECT_EQ(logged[0].function, "ov::platform::CpuInfoIA32::logCpuInfo");
}

TEST(CpuInfo, ProcessWideDescriptionOfThisMachine)
{
  const CpuInfo* info = ov::platform::cpuInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, ov::platform::cpuInfo());
  EXPECT_TRUE(info->hasFeature(CpuInfo::SSE2)); // x86-64 baseline
  EXPECT_GE(info->numberOfProcessors(), 1);
  EXPECT_GE(info->numberOfCores(), 1);
  EXPECT_GT(info->cacheLineSize(), 0u);
}

} // namespace cpu_info_test
