/*
 * Gathers a description of the x86 processor through CPUID queries and renders it as text. The
 * constructor runs gather, which fills the register copies, cache records, name and feature flags,
 * and then logs the result; hasFeature and description only read those members afterwards. Order
 * matters inside gather: leaf 0 gives the limit for the basic leaves, and the registers of leaves
 * 1 and 2 must be stored before the feature and naming steps that read them. cpuInfo holds the
 * process-wide instance.
 */
#include "posekit/foundation/CpuInfoIA32.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/String.h"

#include <cstdio>
#include <cstring>

namespace ov::platform {
namespace {

constexpr std::uint32_t BASIC_INFO_CPUID = 1;
constexpr std::uint32_t CACHE_TLB_INFO_CPUID = 2;
constexpr std::uint32_t SERIAL_NUM_CPUID = 3;
constexpr std::uint32_t STRUCTURED_FEATURES_CPUID = 7;
constexpr std::uint32_t EXTENDED_BASE = 0x80000000u;
constexpr std::uint32_t FEATURE_SIGNATURE_CPUID_EXT = 0x80000001u;
constexpr std::uint32_t BRANDSTRING1_CPUID_EXT = 0x80000002u;
constexpr std::uint32_t BRANDSTRING3_CPUID_EXT = 0x80000004u;
constexpr std::uint32_t AMD_L1CACHE_CPUID_EXT = 0x80000005u;
constexpr std::uint32_t L2CACHE_CPUID_EXT = 0x80000006u;
constexpr std::uint32_t ADVANCED_POWER_CPUID_EXT = 0x80000007u;
// Caps the basic leaves that gather works with. Leaf 7 lies above the cap, so it is tested against
// the limit the processor reported.
constexpr std::uint32_t HIGHEST_BASIC_READ = 5;
constexpr std::uint32_t HIGHEST_EXTENDED_READ = 0x80000008u;
constexpr unsigned DEFAULT_LINE_SIZE = 64;

// Leaf-2 cache descriptors as Intel publishes them (TLB descriptors left
// out: they are ignored).
struct CacheDescriptor
{
  std::uint8_t descriptor;
  // True only in the level-1 data rows; false covers instruction caches as well as levels 2 and 3.
  bool data;
  int level;
  std::uint32_t sizeKb;
  std::uint32_t lineSize;
};

constexpr CacheDescriptor kCacheDescriptors[] = {
    // level-1 data
    {0x0A, true, 1, 8, 32}, {0x0C, true, 1, 16, 32}, {0x0D, true, 1, 16, 64},
    {0x2C, true, 1, 32, 64}, {0x60, true, 1, 16, 64}, {0x66, true, 1, 8, 64},
    {0x67, true, 1, 16, 64}, {0x68, true, 1, 32, 64},
    // level-1 instruction
    {0x06, false, 1, 8, 32}, {0x08, false, 1, 16, 32}, {0x09, false, 1, 32, 64},
    {0x30, false, 1, 32, 64},
    // level 2
    {0x39, false, 2, 128, 64}, {0x3A, false, 2, 192, 64}, {0x3B, false, 2, 128, 64},
    {0x3C, false, 2, 256, 64}, {0x3D, false, 2, 384, 64}, {0x3E, false, 2, 512, 64},
    {0x41, false, 2, 128, 32}, {0x42, false, 2, 256, 32}, {0x43, false, 2, 512, 32},
    {0x44, false, 2, 1024, 32}, {0x45, false, 2, 2048, 32}, {0x48, false, 2, 3072, 64},
    {0x4E, false, 2, 6144, 64}, {0x78, false, 2, 1024, 64}, {0x79, false, 2, 128, 64},
    {0x7A, false, 2, 256, 64}, {0x7B, false, 2, 512, 64}, {0x7C, false, 2, 1024, 64},
    {0x7D, false, 2, 2048, 64}, {0x7F, false, 2, 512, 64}, {0x82, false, 2, 256, 32},
    {0x83, false, 2, 512, 32}, {0x84, false, 2, 1024, 32}, {0x85, false, 2, 2048, 32},
    {0x86, false, 2, 512, 64}, {0x87, false, 2, 1024, 64},
    // level 3
    {0x22, false, 3, 512, 64}, {0x23, false, 3, 1024, 64}, {0x25, false, 3, 2048, 64},
    {0x29, false, 3, 4096, 64}, {0x46, false, 3, 4096, 64}, {0x47, false, 3, 8192, 64},
    {0x4A, false, 3, 6144, 64}, {0x4B, false, 3, 8192, 64}, {0x4C, false, 3, 12288, 64},
    {0x4D, false, 3, 16384, 64}, {0xD0, false, 3, 512, 64}, {0xD1, false, 3, 1024, 64},
    {0xD2, false, 3, 2048, 64}, {0xD6, false, 3, 1024, 64}, {0xD7, false, 3, 2048, 64},
    {0xD8, false, 3, 4096, 64}, {0xDC, false, 3, 1536, 64}, {0xDD, false, 3, 3072, 64},
    {0xDE, false, 3, 6144, 64}, {0xE2, false, 3, 2048, 64}, {0xE3, false, 3, 4096, 64},
    {0xE4, false, 3, 8192, 64}, {0xEA, false, 3, 12288, 64}, {0xEB, false, 3, 18432, 64},
    {0xEC, false, 3, 24576, 64},
};
// Adding or removing a row means changing this count as well.
static_assert(std::size(kCacheDescriptors) == 63);

const CacheDescriptor* findDescriptor(std::uint8_t byte)
{
  for (const CacheDescriptor& d : kCacheDescriptors)
    if (d.descriptor == byte)
      return &d;
  // Bytes that are not in the table, such as zero padding, end here, and the caller skips them.
  return nullptr;
}

// Calls f on every descriptor byte of one leaf-2 read: registers whose bit
// 31 is clear, bytes from the highest to the lowest, never the low byte of
// EAX (the pass count).
template <class F>
void forEachDescriptorByte(const ::platform::cpuid::Registers& r, F&& f)
{
  // With EAX = 0x665B5001 the bytes visited are 0x66, 0x5B and 0x50; the low 0x01 is the pass
  // count. Of these only 0x66 is in the table, as an 8 KB level-1 data cache with 64-byte lines.
  const std::uint32_t words[] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int w = 0; w < 4; ++w) {
    // A set bit 31 means that the register holds no valid descriptors.
    if (words[w] & 0x80000000u)
      continue;
    for (int byte = 3; byte >= (w == 0 ? 1 : 0); --byte)
      f(static_cast<std::uint8_t>(words[w] >> (8 * byte)));
  }
}

// These are the base fields only, without the extended family and model bits: EAX = 0x673 gives
// family 6 and model 7.
unsigned family(const ::platform::cpuid::Registers& leaf1) { return (leaf1.eax >> 8) & 0xF; }
unsigned model(const ::platform::cpuid::Registers& leaf1) { return (leaf1.eax >> 4) & 0xF; }

const char* boolText(bool value) { return value ? "true" : "false"; }

// Upper-case hexadecimal with "0X" (none for zero), right-aligned in 10.
std::string registerText(std::uint32_t value)
{
  // The longest text is "0XFFFFFFFF", 10 characters and the terminator, so it fits.
  char text[16];
  std::snprintf(text, sizeof text, "%#10X", static_cast<unsigned>(value));
  return text;
}

} // namespace

CpuInfo::~CpuInfo() = default;

CpuInfoIA32::CpuInfoIA32()
    : CpuInfoIA32(::platform::cpuid::systemCpuid(), ::platform::cpuid::logicalProcessorCount(),
                  ::platform::cpuid::physicalCoreCount())
{
}

// Takes the CPUID source and both counts from outside, so a description can be built from other
// register values than those of the running processor. A core count of zero or less becomes 1.
CpuInfoIA32::CpuInfoIA32(::platform::cpuid::CpuidSource& source, int logicalProcessors,
                         int cores)
    : m_processors(logicalProcessors), m_cores(cores > 0 ? cores : 1)
{
  gather(source);
  logCpuInfo();
}

void CpuInfoIA32::gather(::platform::cpuid::CpuidSource& source)
{
  m_basic[0] = source.query(0);
  m_highestCpuid = m_basic[0].eax;
  if (m_highestCpuid != 0) {
    char vendor[13] = {};
    // The vendor text is spread over EBX, EDX and ECX in that order ("Genu", "ineI", "ntel"); the
    // 13th byte stays zero and ends the string. A vendor other than these two leaves the id and
    // name members as they were.
    std::memcpy(vendor, &m_basic[0].ebx, 4);
    std::memcpy(vendor + 4, &m_basic[0].edx, 4);
    std::memcpy(vendor + 8, &m_basic[0].ecx, 4);
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
      m_vendorId = VENDOR_INTEL;
      m_vendorName = vendor;
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
      m_vendorId = VENDOR_AMD;
      m_vendorName = vendor;
    }
  }

  // Kept before the cap is applied, because readAvxSets needs to know whether leaf 7 exists and a
  // limit of at most 5 could never show that.
  const std::uint32_t highestReported = m_highestCpuid;
  if (m_highestCpuid > HIGHEST_BASIC_READ)
    m_highestCpuid = HIGHEST_BASIC_READ;
  if (m_highestCpuid == 0)
    return;
  if (m_highestCpuid >= SERIAL_NUM_CPUID)
    m_basic[SERIAL_NUM_CPUID] = source.query(SERIAL_NUM_CPUID);
  // Must come before nameFromBrandIndex, which looks through the leaf-2 registers stored by this
  // scan.
  if (m_highestCpuid >= CACHE_TLB_INFO_CPUID)
    scanCacheDescriptors(source);

  // Stored before the steps below: readAvxSets, the family test and nameFromBrandIndex take their
  // bits from this copy.
  m_basic[BASIC_INFO_CPUID] = source.query(BASIC_INFO_CPUID);
  m_brandIndex = static_cast<int>(m_basic[BASIC_INFO_CPUID].ebx & 0xFF);
  readAvxSets(source, highestReported);

  // Bit 8 of EDX reports a time-stamp counter that runs at a constant rate. State 0 means
  // invariant and 1 means not; logText prints no line for state 2.
  if (m_vendorId == VENDOR_AMD && family(m_basic[BASIC_INFO_CPUID]) == 0xF)
    m_tscState = (source.query(ADVANCED_POWER_CPUID_EXT).edx & (1u << 8)) ? 0 : 1;

  // AMD processors, Intel ones with brand index 0 and those with an index above 3 go on to the
  // extended leaves. The others are named here and return, so their level-2 record comes from the
  // leaf-2 descriptors alone.
  if (m_vendorId != VENDOR_AMD && m_brandIndex <= 3 &&
      !(m_vendorId == VENDOR_INTEL && m_brandIndex == 0)) {
    nameFromBrandIndex();
    return;
  }

  m_extended[0] = source.query(EXTENDED_BASE);
  m_highestCpuidExt = m_extended[0].eax;
  // A processor without extended leaves can answer with a value below the base. Raising it to the
  // base makes each test below fail, as the lowest leaf they ask for is base + 1.
  if (m_highestCpuidExt < EXTENDED_BASE)
    m_highestCpuidExt = EXTENDED_BASE;
  if (m_highestCpuidExt > HIGHEST_EXTENDED_READ)
    m_highestCpuidExt = HIGHEST_EXTENDED_READ;

  if (m_highestCpuidExt >= L2CACHE_CPUID_EXT) {
    const Registers r = m_extended[6] = source.query(L2CACHE_CPUID_EXT);
    // ECX holds the size in KB in its upper 16 bits and the line size in its low byte: 0x02006040
    // gives 512 KB and 64 bytes. This replaces a level-2 record found by leaf 2.
    m_dataCacheInfo[LEVEL2] = {r.ecx >> 16, r.ecx & 0xFF};
  }
  if (m_highestCpuidExt >= AMD_L1CACHE_CPUID_EXT) {
    const Registers r = m_extended[5] = source.query(AMD_L1CACHE_CPUID_EXT);
    if (m_vendorId == VENDOR_AMD) {
      // ECX has the size in KB in its top byte and the line size in its low byte: 0x40020140 gives
      // 64 KB with 64-byte lines.
      const CacheInfo level1{r.ecx >> 24, r.ecx & 0xFF};
      // Virtual machines often report zeros here: keep what leaf 2 (or the
      // default) gave instead of refusing to start.
      if (level1.sizeKb > 0 && level1.lineSize > 0)
        m_dataCacheInfo[LEVEL1] = level1;
      else
        m_noLevel1FromExtended = true;
      // Still zero only when leaf 2 was not scanned, since the scan itself ends with a nonzero
      // line size.
      if (m_dataCacheInfo[LEVEL1].lineSize == 0) {
        m_dataCacheInfo[LEVEL1].lineSize = DEFAULT_LINE_SIZE;
        m_defaultLineSize = true;
      }
    }
  }
  if (m_highestCpuidExt >= BRANDSTRING3_CPUID_EXT) {
    // Three leaves deliver 16 characters each, 48 in all, and the last byte stays zero as
    // terminator. Leaf 0x80000003, for example, fills the characters from offset 16.
    char name[49] = {};
    for (std::uint32_t leaf = BRANDSTRING1_CPUID_EXT; leaf <= BRANDSTRING3_CPUID_EXT; ++leaf) {
      const Registers r = m_extended[leaf - EXTENDED_BASE] = source.query(leaf);
      const std::uint32_t words[] = {r.eax, r.ebx, r.ecx, r.edx};
      std::memcpy(name + 16 * (leaf - BRANDSTRING1_CPUID_EXT), words, 16);
    }
    m_processorName = name; // up to the first zero byte, leading blanks kept
  }
  // Read for the register dump of logText; hasFeature does not use it.
  if (m_highestCpuidExt >= FEATURE_SIGNATURE_CPUID_EXT)
    m_extended[1] = source.query(FEATURE_SIGNATURE_CPUID_EXT);
}

void CpuInfoIA32::readAvxSets(::platform::cpuid::CpuidSource& source, std::uint32_t highestLeaf)
{
  constexpr std::uint32_t osxsave = 1u << 27;
  constexpr std::uint32_t fma = 1u << 12;
  constexpr std::uint64_t sseAndAvxStates = 0x6;
  // XGETBV is an invalid instruction unless the operating system has enabled it, which this bit
  // reports, so the test must come before extendedControl.
  if (!(m_basic[BASIC_INFO_CPUID].ecx & osxsave))
    return;
  // Both state bits are required: a value of 0x3 leaves 0x2 after the mask, which is not 0x6, and
  // both flags stay as they were.
  if ((source.extendedControl(0) & sseAndAvxStates) != sseAndAvxStates)
    return;
  m_fma = (m_basic[BASIC_INFO_CPUID].ecx & fma) != 0;
  if (highestLeaf >= STRUCTURED_FEATURES_CPUID)
    m_avx2 = (source.query(STRUCTURED_FEATURES_CPUID).ebx & (1u << 5)) != 0;
}

void CpuInfoIA32::scanCacheDescriptors(::platform::cpuid::CpuidSource& source)
{
  // Only this first read is kept in m_basic; the reads of later passes are scanned and then
  // dropped.
  Registers r = m_basic[CACHE_TLB_INFO_CPUID] = source.query(CACHE_TLB_INFO_CPUID);
  const unsigned passes = r.eax & 0xFF;
  for (unsigned pass = 0; pass < passes; ++pass) {
    // Leaf 2 may need several reads to deliver all its descriptors. The read above serves as pass
    // 0, so a pass count of 1 causes no further query.
    if (pass > 0)
      r = source.query(CACHE_TLB_INFO_CPUID);
    forEachDescriptorByte(r, [this](std::uint8_t byte) {
      const CacheDescriptor* d = findDescriptor(byte);
      if (!d)
        return;
      // The data flag is tested first, so a level-1 row without it can only be an instruction
      // cache. When two descriptors map to the same record, the later one overwrites the earlier.
      const CacheRecord record = d->data ? LEVEL1
                                 : d->level == 1 ? LEVEL1_INSTRUCTION
                                 : d->level == 2 ? LEVEL2
                                                 : LEVEL3;
      m_dataCacheInfo[record] = {d->sizeKb, d->lineSize};
    });
  }
  // No level-1 data descriptor was found; the default keeps the line size from being reported as
  // zero.
  if (m_dataCacheInfo[LEVEL1].lineSize == 0) {
    m_dataCacheInfo[LEVEL1].lineSize = DEFAULT_LINE_SIZE;
    m_defaultLineSize = true;
  }
}

void CpuInfoIA32::nameFromBrandIndex()
{
  switch (m_brandIndex) {
  case 1: m_processorName = "Genuine Intel Celeron(TM) processor"; return;
  case 2: m_processorName = "Genuine Intel Pentium(R) III processor"; return;
  case 3: m_processorName = "Genuine Intel Pentium(R) III Xeon(TM) processor"; return;
  default: break;
  }
  // Index 0 has no name of its own, so the name is chosen by family and model. A family or a
  // family-6 model not listed leaves m_processorName unchanged.
  const Registers& leaf1 = m_basic[BASIC_INFO_CPUID];
  switch (family(leaf1)) {
  case 4:
    switch (model(leaf1)) {
    case 0:
    case 1: m_processorName = "Intel486(TM) DX processor"; break;
    case 2: m_processorName = "Intel486(TM) SX processor"; break;
    case 3: m_processorName = "IntelDX2(TM) processor"; break;
    case 4: m_processorName = "Intel486(TM) processor"; break;
    case 5: m_processorName = "IntelSX2(TM) processor"; break;
    case 7: m_processorName = "Writeback Enhanced IntelDX2(TM) processor"; break;
    case 8: m_processorName = "IntelDX4(TM) processor"; break;
    default: m_processorName = "Intel 486 processor"; break;
    }
    break;
  case 5: m_processorName = "Intel Pentium(R) processor"; break;
  case 6: {
    bool noLevel2 = false;
    bool largeLevel2 = false;
    forEachDescriptorByte(m_basic[CACHE_TLB_INFO_CPUID], [&](std::uint8_t byte) {
      // Descriptor 0x40 stands for no level-2 cache and is not in the table, so it has to be
      // looked for in the raw bytes. 0x44 and 0x45 are the 1024 KB and 2048 KB caches.
      noLevel2 = noLevel2 || byte == 0x40;
      largeLevel2 = largeLevel2 || byte == 0x44 || byte == 0x45;
    });
    switch (model(leaf1)) {
    case 1: m_processorName = "Intel Pentium(R) Pro processor"; break;
    case 3: m_processorName = "Intel Pentium(R) II processor, model 3"; break;
    case 6: m_processorName = "Intel Celeron(TM) processor, model 6"; break;
    case 5:
    case 7:
      // Models 5 and 7 were sold under several names that only the level-2 cache tells apart.
      // Model 7 with descriptor 0x44, for instance, becomes a Pentium III Xeon, while 0x43 gives a
      // plain Pentium III.
      if (noLevel2)
        m_processorName = "Intel Celeron(TM) processor, model 5";
      else if (largeLevel2)
        m_processorName = model(leaf1) == 5 ? "Intel Pentium(R) II Xeon(TM) processor"
                                            : "Intel Pentium(R) III Xeon(TM) processor";
      else
        m_processorName = model(leaf1) == 5 ? "Intel Pentium(R) II processor, model 5"
                                            : "Intel Pentium(R) III processor";
      break;
    default: break;
    }
    break;
  }
  default: break;
  }
}

bool CpuInfoIA32::hasFeature(int feature) const
{
  const Registers& r = m_basic[BASIC_INFO_CPUID];
  switch (feature) {
  case MMX: return r.edx & (1u << 23);
  case SSE: return r.edx & (1u << 25);
  case SSE2: return r.edx & (1u << 26);
  case SSE3: return r.ecx & (1u << 0);
  case SSSE3: return r.ecx & (1u << 9);
  case SSE4_1: return r.ecx & (1u << 19);
  case SSE4_2: return r.ecx & (1u << 20);
  // AVX2 and FMA come from stored flags, because their CPUID bits alone do not show that the
  // operating system saves the registers they use.
  case AVX2: return m_avx2;
  case FMA: return m_fma;
  default: return false;
  }
}

std::string CpuInfoIA32::description() const
{
  std::string text;
  const auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
  };
  line("Vendor Name      : ", m_vendorName);
  line("Processor Name   : ", m_processorName);
  line("Total Cores      : ", std::to_string(m_cores));
  line("Num CPUs         : ", std::to_string(m_processors));
  line("L2 Cache Size    : ", std::to_string(m_dataCacheInfo[LEVEL2].sizeKb) + " (kbytes)");
  line("Cache Linesize   : ", std::to_string(m_dataCacheInfo[LEVEL1].lineSize) + " (bytes)" +
                                  (m_defaultLineSize
                                       ? " * Cache Descriptor not found - using default value"
                                       : ""));
  line("MMX    Supported : ", boolText(hasFeature(MMX)));
  line("SSE    Supported : ", boolText(hasFeature(SSE)));
  line("SSE2   Supported : ", boolText(hasFeature(SSE2)));
  line("SSE3   Supported : ", boolText(hasFeature(SSE3)));
  line("SSSE3  Supported : ", boolText(hasFeature(SSSE3)));
  line("SSE4.1 Supported : ", boolText(hasFeature(SSE4_1)));
  line("SSE4.2 Supported : ", boolText(hasFeature(SSE4_2)));
  return text;
}

std::string CpuInfoIA32::logText() const
{
  std::string text = "\n" + description();
  if (m_tscState != 2)
    text += std::string(" TSC Invariant: ") + boolText(m_tscState == 0) + "\n";
  const auto registers = [&text](const std::string& label, const Registers& r) {
    text += label + "EAX: " + registerText(r.eax) + " EBX: " + registerText(r.ebx) +
            " ECX: " + registerText(r.ecx) + " EDX: " + registerText(r.edx) + "\n";
  };
  // The index is the leaf number, and in the second loop the offset from 0x80000000. Entries that
  // gather did not fill show their initial contents.
  for (std::size_t i = 0; i < m_basic.size(); ++i)
    registers("       CPUID " + std::to_string(i) + ": ", m_basic[i]);
  for (std::size_t i = 0; i < m_extended.size(); ++i)
    registers("   CPUID EXT " + std::to_string(i) + ": ", m_extended[i]);
  return text;
}

void CpuInfoIA32::logCpuInfo() const
{
  // Comes after gather, so the line size named here is the one in use, whether from leaf 2 or the
  // default.
  if (m_noLevel1FromExtended)
    OV_LOG(1, ov::string::String(
                  "The processor reports no level-1 data cache; assuming a cache line of " +
                  std::to_string(m_dataCacheInfo[LEVEL1].lineSize) + " bytes."));
  OV_LOG(2, ov::string::String(logText()));
}

const CpuInfo* cpuInfo()
{
  // A local static is built once even when several threads make the first call together; they wait
  // until the queries and the logging are done. The caller must not delete the result.
  static const CpuInfoIA32 info;
  return &info;
}

} // namespace ov::platform
