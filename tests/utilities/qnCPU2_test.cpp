/*
 * Checks processor identification and memory figures, mostly on made-up input so that results do
 * not depend on the machine. Hand-built CPUID probes go into the TqnCPU constructor and the
 * derived names and flags are read back; fixed meminfo text goes through ParseMemoryStatus. The
 * live checks compare with /proc/cpuinfo and free instead.
 */
#include "utilities/qnCPU2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/os/processor.h"
#include "platform/os/system_info.h"
#include "support.h"

namespace {

// Packs the fields as CPUID leaf 1 lays them out in EAX, with the stepping fixed at 3: family 5,
// model 4 gives 0x543. Family and model must stay below 16, or their bits run into the next field.
TCpuProbe Probe(const char* vendor, int family, int model, int type = 0, uint32_t features = 0) {
  TCpuProbe p;
  p.HasCpuId = true;
  p.VendorID = vendor;
  p.Leaf1[0] = static_cast<uint32_t>(type << 12 | family << 8 | model << 4 | 3);
  p.Leaf1[3] = features;
  return p;
}

}  // namespace

TEST(qnCPU, NamesFromTheVendorAndModelTables) {
  struct Case { TCpuProbe probe; const char* cpu; const char* full; const char* vendor; };
  // The division test names a Cyrix part whose vendor string is none of the
  // table's; one that names its maker stays that maker's (a modern Intel
  // part may leave the flags as the test's Cyrix does).
  TCpuProbe cyrix = Probe("SomeoneElse!", 5, 2);
  cyrix.Cyrix = true;
  TCpuProbe intelKeepingFlags = Probe("GenuineIntel", 5, 4);
  intelKeepingFlags.Cyrix = true;
  // Without the Cyrix flag, an unknown vendor string falls back to the Intel names.
  TCpuProbe unknownString = Probe("SomeoneElse!", 5, 4);
  const Case cases[] = {
      {Probe("GenuineIntel", 5, 4), "Pentium MMX", "Intel Pentium MMX", "Intel Corporation"},
      {Probe("GenuineIntel", 6, 2), "Pentium", "Intel Pentium", "Intel Corporation"},  // not listed: the class
      {Probe("AuthenticAMD", 5, 6), "K6 MMX", "AMD K6 MMX", "Advanced Micro Devices"},
      {Probe("AuthenticAMD", 4, 14), "5x86", "AMD 5x86", "Advanced Micro Devices"},
      {cyrix, "Cx6x86", "Cyrix Cx6x86", "Cyrix Corporation"},
      {intelKeepingFlags, "Pentium MMX", "Intel Pentium MMX", "Intel Corporation"},
      {Probe("CentaurHauls", 5, 4), "IDT C6 WinChip", "IDT IDT C6 WinChip", "IDT/Centaur"},
      {Probe("UMC UMC UMC ", 4, 9), "486 Class", "UMC 486 Class", "United Microelectronics Corporation"},
      {unknownString, "Pentium MMX", "Intel Pentium MMX", "Intel Corporation"},
  };
  for (const Case& c : cases) {
    TqnCPU cpu(nullptr, c.probe);
    EXPECT_EQ(cpu.CPU, c.cpu) << c.probe.VendorID;
    EXPECT_EQ(cpu.Fullname, c.full) << c.probe.VendorID;
    EXPECT_EQ(cpu.Vendor, c.vendor) << c.probe.VendorID;
  }
}

TEST(qnCPU, FlagsNoInstructionAndTheBrandOfNewProcessors) {
  // Type 1 makes the signature 0x1523, and bit 23 of the feature word is the MMX flag.
  TqnCPU overdrive(nullptr, Probe("GenuineIntel", 5, 2, 1, 1u << 23));
  EXPECT_TRUE(overdrive.OverDrive);
  EXPECT_TRUE(overdrive.MMX);
  // Nothing here identifies the processor, so the unknown names must appear while Count still
  // passes through.
  TCpuProbe none;
  none.Count = 4;
  TqnCPU old(nullptr, none);
  EXPECT_EQ(old.Vendor, "Vendor Unknown");
  EXPECT_EQ(old.Fullname, "Pentium class processor");
  EXPECT_EQ(old.qnCPUInfo.VendorID, "Unknown");
  EXPECT_FALSE(old.MMX);
  EXPECT_EQ(old.Count, 4);
  // Family 6 with an extended model number names itself.
  TCpuProbe modern = Probe("GenuineIntel", 6, 10);
  // Extended model 9 above base model 10 gives 9 * 16 + 10 = 154, and the brand string then
  // replaces the table names.
  modern.Leaf1[0] |= 9u << 16;
  modern.Brand = "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz";
  TqnCPU now(nullptr, modern);
  EXPECT_EQ(now.CPU, modern.Brand);
  EXPECT_EQ(now.Fullname, modern.Brand);
}

TEST(qnCPU, SpeedsSnapToTheNominalOnesUpTo400) {
  struct Case { int64_t raw; int speed; };
  // Snapping goes either way, 83 down to 82 and 390 up to 400, and even 0 gives 25. Above 400 the
  // raw value is kept.
  for (Case c : {Case{83, 82}, {29, 25}, {400, 400}, {390, 400}, {0, 25}, {500, 500}, {3000, 3000}})
    EXPECT_EQ(TqnCPU::SnapSpeed(c.raw), c.speed) << c.raw;
}

// This machine, against what the system says of it.
TEST(qnCPU, ThisProcessorAgreesWithProcCpuinfo) {
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  TqnCPU cpu(nullptr);
  EXPECT_EQ(cpu.Count, ProcessorCount());
  // Skipping returns from the test after the count is checked and before std::stoi could throw on
  // fields that were never found.
  if (!CpuIdSupported()) GTEST_SKIP() << "no identification instruction on this processor";
  std::string vendor, family, model;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    auto value = [&] { return line.substr(line.find(':') + 2); };
    if (vendor.empty() && line.rfind("vendor_id", 0) == 0) vendor = value();
    if (family.empty() && line.rfind("cpu family", 0) == 0) family = value();
    // The tab keeps the "model name" line from matching, and the empty() tests keep the first
    // processor's values.
    if (model.empty() && line.rfind("model\t", 0) == 0) model = value();
  }
  EXPECT_EQ(cpu.qnCPUInfo.VendorID, vendor);
  // The base fields; the system adds the extended ones.
  int fullFamily = std::stoi(family), fullModel = std::stoi(model);
  // The base family has four bits, so a full family of 25 is reported as 15; a full model of 158
  // keeps its low four bits, 14.
  EXPECT_EQ(cpu.qnCPUInfo.cpuFamily, fullFamily >= 15 ? 15 : fullFamily);
  EXPECT_EQ(cpu.qnCPUInfo.cpuModel, fullModel & 15);
  if (fullModel > 15 || fullFamily > 15) {
    EXPECT_EQ(cpu.CPU, CpuBrandString());
  }
  EXPECT_NE(cpu.Vendor, "Cyrix Corporation");
}

TEST(SystemInfo, MemoryFromMeminfoAndTheAddressSpace) {
  const std::string meminfo =
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
      "SwapTotal:             0 kB\nSwapFree:              0 kB\n";
  TMemoryStatus m = ParseMemoryStatus(meminfo, "Name:\tx\nVmSize:\t  1024 kB\n", 1ull << 47);
  EXPECT_EQ(m.TotalPhys, 16000000ull * 1024);
  EXPECT_EQ(m.AvailPhys, 4000000ull * 1024);
  // Load is reckoned from MemAvailable: 12000000 of 16000000 kB in use is 75 percent, where
  // MemFree would give over 93.
  EXPECT_EQ(m.MemoryLoad, 75);
  EXPECT_EQ(m.TotalPageFile, 0u);
  EXPECT_EQ(m.AvailVirtual, (1ull << 47) - 1024 * 1024);
  // Live totals as free -b reads them.
  TMemoryStatus live = MemoryStatus();
  unsigned long long total = 0, swap = 0;
  std::istringstream free(Shell("free -b"));
  for (std::string line; std::getline(free, line);) {
    if (line.rfind("Mem:", 0) == 0) std::sscanf(line.c_str() + 4, "%llu", &total);
    if (line.rfind("Swap:", 0) == 0) std::sscanf(line.c_str() + 5, "%llu", &swap);
  }
  EXPECT_EQ(live.TotalPhys, total);
  EXPECT_EQ(live.TotalPageFile, swap);
}
