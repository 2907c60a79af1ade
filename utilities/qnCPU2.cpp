/*
 * Turns the results of the CPUID instruction into type, family, model, vendor and a readable model
 * name, and estimates the clock rate in MHz on request. ProbeThisCpu gathers the readings; the
 * TqnCPU constructor then works from its copy of them, so a hand-made probe gives repeatable
 * results. It decodes the signature first, sets fallback names next, and lets the vendor and model
 * tables overwrite them where they match. Speed stays 0 until UpdateSpeed runs, since measuring
 * keeps the thread busy for about a second.
 */
#include "utilities/qnCPU2.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/os/processor.h"

namespace {

struct TVendor { const char* id; const char* name; const char* prefix; };
// A row's position is the vendor number: SetModelName spells it out in its case labels and
// IdentifyVendor uses 2 for Cyrix, so rows cannot be reordered. A new row also needs the loop
// bound of 6 raised. Ids are compared whole, including the trailing space of the last one.
constexpr TVendor kVendors[] = {
    {"GenuineIntel", "Intel Corporation", "Intel "},   {"AuthenticAMD", "Advanced Micro Devices", "AMD "},
    {"CyrixInstead", "Cyrix Corporation", "Cyrix "},   {"NexGenDriven", "NexGen Inc", "NexGen "},
    {"CentaurHauls", "IDT/Centaur", "IDT "},           {"UMC UMC UMC ", "United Microelectronics Corporation", "UMC "}};

}  // namespace

TCpuProbe ProbeThisCpu() {
  TCpuProbe p;
  p.HasCpuId = CpuIdSupported();
  p.Count = ProcessorCount();
  if (p.HasCpuId) {
    CpuId(1, p.Leaf1);
    uint32_t regs[4];
    CpuId(0, regs);
    // Leaf 0 returns the vendor text in EBX, EDX, ECX order, hence words 1, 3 and 2: "Genu",
    // "ineI", "ntel". The thirteenth byte stays 0 and ends the string.
    char id[13] = {};
    std::memcpy(id, &regs[1], 4);
    std::memcpy(id + 4, &regs[3], 4);
    std::memcpy(id + 8, &regs[2], 4);
    p.VendorID = id;
    p.Cyrix = DivisionKeepsFlags();
    p.Brand = CpuBrandString();
  } else {
    p.ModelName = CpuInfoModelName();
  }
  return p;
}

void TqnCPU_Info::Identify(const TCpuProbe& probe) {
  Supports_CPUID = probe.HasCpuId;
  if (Supports_CPUID) {
    Signature = probe.Leaf1[0];
    // A signature of 0x543 gives type 0, family 5, model 4 and stepping 3.
    cpuType = static_cast<int>((Signature >> 12) & 3);
    cpuFamily = static_cast<int>((Signature >> 8) & 15);
    cpuModel = static_cast<int>((Signature >> 4) & 15);
    cpuStepping = static_cast<int>(Signature & 15);
    FeatureFlags = probe.Leaf1[3];
    VendorID = probe.VendorID;
  } else {
    cpuType = cpuFamily = cpuModel = cpuStepping = 0;
    FeatureFlags = 0;
    VendorID = "Unknown";
  }
  RawSpeed = 0;
}

TqnCPU::TqnCPU(TComponent* owner, const TCpuProbe& probe) : TComponent(owner), probe_(probe) {
  qnCPUInfo.Identify(probe_);
  GetProcessorClass();
  if (qnCPUInfo.Supports_CPUID) IdentifyVendor();
  // Must follow GetProcessorClass, which resets MMX to false. Bit 23 of leaf 1's EDX is the MMX
  // flag.
  MMX = (qnCPUInfo.FeatureFlags >> 23) & 1;
}

void TqnCPU::GetProcessorClass() {
  Count = probe_.Count;
  switch (probe_.ProcessorType) {
    case 386: CPU = "386"; break;
    case 486: CPU = "486"; break;
    case 586: CPU = "Pentium"; break;
    case 686: CPU = "Pentium Pro"; break;
    case 786: CPU = "Pentium II"; break;
    default: CPU.clear(); break;
  }
  // A processor that cannot say who made it is named by the system.
  if (!probe_.HasCpuId && !probe_.ModelName.empty()) CPU = probe_.ModelName;
  Fullname = CPU + " class processor";
  Vendor = "Vendor Unknown";
  MMX = OverDrive = false;
}

void TqnCPU::IdentifyVendor() {
  const bool unknown = qnCPUInfo.VendorID == "Unknown";
  bool named = false;
  if (!unknown) {
    for (int i = 0; i < 6; ++i)
      if (qnCPUInfo.VendorID == kVendors[i].id) {
        vendor_ = i;
        named = true;
      }
  }
  // The division test tells a Cyrix part that does not name itself; a
  // processor that names its maker is that maker's, whatever its division
  // leaves in the flags (undefined there: some leave them as they were).
  if (probe_.Cyrix && !named) vendor_ = 2;
  Vendor = unknown ? "Vendor Unknown" : kVendors[vendor_].name;
  SetModelName();
}

void TqnCPU::SetModelName() {
  const int f = qnCPUInfo.cpuFamily, m = qnCPUInfo.cpuModel;
  // A listed model sets CPU; an unlisted one takes the family's general name, or with nullptr
  // keeps the name CPU already had.
  auto pick = [&](std::initializer_list<std::pair<int, const char*>> names, const char* otherwise) {
    for (auto [model, name] : names)
      if (model == m) {
        CPU = name;
        return;
      }
    if (otherwise) CPU = otherwise;
  };
  // Vendor and family form one key; the family is four bits wide, so keys cannot collide. AMD
  // family 5 is 1 * 16 + 5 = 21.
  switch (vendor_ * 16 + f) {
    case 0 * 16 + 4: pick({{4, "80486SL"}, {7, "80486DX2"}, {8, "80486DX4"}}, "80486 class"); break;
    case 0 * 16 + 5:
      pick({{1, "Pentium (P5)"}, {2, "Pentium (P54C)"}, {3, "Pentium 486"}, {4, "Pentium MMX"}}, "Pentium");
      break;
    case 0 * 16 + 6: pick({{1, "Pentium Pro"}, {3, "Pentium II (Model 3)"}, {5, "Pentium II (Model 5)"}}, nullptr); break;
    case 1 * 16 + 4: pick({{3, "486DX2"}, {7, "486DX4"}, {8, "5x86"}, {14, "5x86"}, {15, "5x86"}}, "486 Class"); break;
    case 1 * 16 + 5:
      pick({{0, "K5 (Model 0)"}, {1, "K5 (Model 1)"}, {2, "K5 (Model 2)"}, {3, "K5 (Model 3)"}, {6, "K6 MMX"}},
           "Pentium Class");
      break;
    case 2 * 16 + 4: pick({{4, "Media GX"}, {9, "Cx5x86"}}, "486 Class"); break;
    case 2 * 16 + 5: pick({{2, "Cx6x86"}, {4, "GX6"}}, "Pentium Class"); break;
    case 2 * 16 + 6: pick({{0, "6x86MX"}}, nullptr); break;
    case 3 * 16 + 5: pick({{0, "Nx586"}}, "Pentium Class"); break;
    case 4 * 16 + 5: pick({{4, "IDT C6 WinChip"}}, "Pentium Class"); break;
    case 5 * 16 + 4: pick({{1, "U5D (486DX)"}, {2, "U5S (486SX)"}}, "486 Class"); break;
    default: break;
  }
  if (vendor_ == 0) OverDrive = qnCPUInfo.cpuType == 1;
  Fullname = std::string(qnCPUInfo.VendorID == "Unknown" ? "Unknown " : kVendors[vendor_].prefix) + CPU;
  // A processor of the extended family or model numbers is newer than any
  // name above: it names itself.
  const uint32_t sig = qnCPUInfo.Signature;
  if (((sig >> 20) & 0xFF) != 0 || ((sig >> 16) & 0xF) != 0) {
    if (!probe_.Brand.empty()) CPU = Fullname = probe_.Brand;
  }
}

int64_t TqnCPU::MeasureSpeed() {
  if (!HasTimeStampCounter()) return CpuFreqMaxMHz();
  using Clock = std::chrono::steady_clock;
  auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  };
  const auto t = ms();
  // Waits for the millisecond to tick over, so the count starts on an edge and not somewhere
  // inside a millisecond. The span up to t + 1000 is then about 999 ms.
  while (ms() == t) {
  }
  const uint64_t c0 = ReadTimeStampCounter();
  while (ms() < t + 1000) {
  }
  const uint64_t c1 = ReadTimeStampCounter();
  return static_cast<int64_t>(std::llround(static_cast<double>(c1 - c0) / 1000000.0));
}

int TqnCPU::SnapSpeed(int64_t raw) {
  if (raw > kNominalSpeeds[std::size(kNominalSpeeds) - 1]) return static_cast<int>(raw);
  int best = kNominalSpeeds[0];
  int64_t bestDiff = std::llabs(raw - best);
  for (int s : kNominalSpeeds) {
    // Strictly less keeps the earlier, lower speed on a tie: 63 is 3 away from both 60 and 66 and
    // gives 60.
    if (std::llabs(raw - s) < bestDiff) {
      best = s;
      bestDiff = std::llabs(raw - s);
    }
  }
  return best;
}

void TqnCPU::UpdateSpeed() {
  qnCPUInfo.RawSpeed = MeasureSpeed();
  Speed = SnapSpeed(qnCPUInfo.RawSpeed);
}
