/*
 * Tests the CPUID sources and the processor counts. The canned source is checked against exact
 * scripted answers, while the system source and the counts, which depend on the machine, are held
 * only to facts true of any supported processor.
 */
#include "platform/cpuid/CpuidSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace cpuid_source_test {

using namespace platform::cpuid;

TEST(CannedCpuid, AnswersInTurnThenKeepsTheLastAndZerosForUnknownLeaves)
{
  CannedCpuid cpu;
  cpu.set(2, {Registers{1, 2, 3, 4}, Registers{5, 6, 7, 8}});
  cpu.set(0, Registers{9, 0, 0, 0});
  EXPECT_EQ(cpu.query(2), (Registers{1, 2, 3, 4}));
  EXPECT_EQ(cpu.query(2), (Registers{5, 6, 7, 8}));
  EXPECT_EQ(cpu.query(2), (Registers{5, 6, 7, 8}));
  EXPECT_EQ(cpu.query(0), (Registers{9, 0, 0, 0}));
  // A leaf that was never set answers zeros, yet the query still counts as a read below.
  EXPECT_EQ(cpu.query(0x80000000u), Registers{});
  EXPECT_EQ(cpu.reads(2), 3);
  EXPECT_EQ(cpu.reads(0x80000000u), 1);
  EXPECT_EQ(cpu.reads(7), 0);
}

// On other architectures the body is empty and the test passes.
TEST(SystemCpuid, LeafZeroNamesAKnownVendorLayout)
{
#if defined(__i386__) || defined(__x86_64__)
  const Registers leaf0 = systemCpuid().query(0);
  EXPECT_GE(leaf0.eax, 1u);
  char vendor[13] = {};
  // The vendor text lies in EBX, EDX, ECX order; the thirteenth byte stays zero to end the string.
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  EXPECT_EQ(std::strlen(vendor), 12u);
  // SSE2 is part of the x86-64 baseline.
  EXPECT_TRUE(systemCpuid().query(1).edx & (1u << 26));
  // A leaf far above the highest reads as zeros.
  EXPECT_EQ(systemCpuid().query(0x7fffffffu), Registers{});
#endif
}

TEST(SystemCpuid, ExtendedControlReportsTheAlwaysSavedX87State)
{
  CpuidSource& cpu = systemCpuid();
  // Must come before extendedControl: XGETBV raises an invalid opcode fault while this bit is
  // clear.
  if (!(cpu.query(1).ecx & (1u << 27)))
    GTEST_SKIP() << "the operating system does not enable XSAVE here";
  // Bit 0 (the x87 state) is set whenever XSAVE is enabled; a wrongly
  // encoded XGETBV would fault or give garbage.
  EXPECT_EQ(cpu.extendedControl(0) & 1u, 1u);
}

TEST(ProcessorCounts, CoresFromCpuinfoText)
{
  struct Row
  {
    const char* text;
    int cores;
  };
  // Two processors that each report 4 cores give 4, not 8; the siblings figure is ignored, a last
  // line needs no line feed, and a missing or unreadable value gives 0.
  const Row rows[] = {
      {"processor\t: 0\ncpu cores\t: 4\nprocessor\t: 1\ncpu cores\t: 4\n", 4},
      {"processor\t: 0\nsiblings\t: 16\ncpu cores\t: 8", 8},
      {"processor\t: 0\nmodel name\t: x\n", 0},
      {"cpu cores\t: \n", 0},
      {"cpu cores\t: abc\n", 0},
      {"", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(coresFromCpuinfo(row.text), row.cores) << row.text;
}

TEST(ProcessorCounts, SystemCountsAreSane)
{
  EXPECT_GE(logicalProcessorCount(), 1);
  EXPECT_GE(physicalCoreCount(), 1);
  EXPECT_LE(physicalCoreCount(), logicalProcessorCount());
}

} // namespace cpuid_source_test
