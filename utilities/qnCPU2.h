// Processor identification: whether the processor has the identification
// instruction, its type, family, model and stepping, vendor and model name,
// the MMX and OverDrive flags, the number of processors, and on request its
// clock speed measured with the time-stamp counter.
#ifndef QN_UTILITIES_QNCPU2_H
#define QN_UTILITIES_QNCPU2_H

#include <cstdint>
#include <string>

#include "platform/core/classes.h"

// What identification reads of the machine; ProbeThisCpu reads this one,
// tests give others.
struct TCpuProbe {
  bool HasCpuId = false;
  uint32_t Leaf1[4] = {};    // signature, then the next three results
  std::string VendorID;      // 12 characters from leaf 0
  bool Cyrix = false;        // the division flags test
  std::string Brand;         // the brand string, "" when none
  int Count = 1;             // processors
  int ProcessorType = 586;   // the system's processor class
  std::string ModelName;     // the system's model name, for a processor without the instruction
};
TCpuProbe ProbeThisCpu();

class TqnCPU_Info : public TPersistent {
 public:
  std::string ClassName() const override { return "TqnCPU_Info"; }
  void Identify(const TCpuProbe& probe);
  bool Supports_CPUID = false;
  int cpuType = 0, cpuFamily = 0, cpuModel = 0, cpuStepping = 0;
  int64_t RawSpeed = 0;
  std::string VendorID;
  uint32_t FeatureFlags = 0;
  uint32_t Signature = 0;
};

// The nominal speeds a measured one snaps to, ascending.
inline constexpr int kNominalSpeeds[] = {25,  33,  60,  66,  75,  82,  90,  100, 120, 133, 150,
                                         166, 180, 200, 225, 233, 266, 300, 333, 350, 366, 400};

class TqnCPU : public TComponent {
 public:
  explicit TqnCPU(TComponent* owner, const TCpuProbe& probe = ProbeThisCpu());
  std::string ClassName() const override { return "TqnCPU"; }

  TqnCPU_Info qnCPUInfo;
  int Count = 0;
  std::string CPU;
  std::string Fullname;
  std::string Vendor;
  int Speed = 0;
  bool MMX = false;
  bool OverDrive = false;
  std::string About;
  int VendorIndex() const { return vendor_; }

  // RawSpeed := MeasureSpeed; Speed := SnapSpeed(RawSpeed). About a second.
  void UpdateSpeed();
  // MHz over a little under one second of the time-stamp counter; without
  // one, the system's highest frequency, or 0.
  static int64_t MeasureSpeed();
  // The nearest nominal speed (the lower on a tie); above the table's last
  // speed the measured one itself, as no nominal speed comes near it.
  static int SnapSpeed(int64_t raw);

 private:
  void GetProcessorClass();
  void IdentifyVendor();
  void SetModelName();

  TCpuProbe probe_;
  int vendor_ = 0;
};

#endif  // QN_UTILITIES_QNCPU2_H
