// The processor and the machine as the system information tools read them:
// the processor's identification instructions where it has them (x86), the
// time-stamp counter, and what the system says of processors, memory, user
// and host.
#ifndef QN_PLATFORM_OS_PROCESSOR_H
#define QN_PLATFORM_OS_PROCESSOR_H

#include <cstdint>
#include <string>

// Whether the identification instruction exists here (always on x86-64,
// never off x86).
bool CpuIdSupported();
// The four results (EAX, EBX, ECX, EDX) of leaf `leaf`; zeros without it.
void CpuId(uint32_t leaf, uint32_t regs[4]);
// The processor's brand string (leaves 0x80000002-4), trimmed; "" when the
// processor has none.
std::string CpuBrandString();
// The arithmetic flags test of a Cyrix processor: flags left unchanged by
// an 8-bit division. False off x86.
bool DivisionKeepsFlags();
// The time-stamp counter; 0 where there is none.
uint64_t ReadTimeStampCounter();
bool HasTimeStampCounter();

// The processors online.
int ProcessorCount();
// The "model name" line of /proc/cpuinfo, or "".
std::string CpuInfoModelName(const std::string& cpuinfoText);
std::string CpuInfoModelName();
// The highest frequency cpufreq reports in MHz, or 0.
int64_t CpuFreqMaxMHz();

#endif  // QN_PLATFORM_OS_PROCESSOR_H
