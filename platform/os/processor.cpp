/*
 * Asks the processor directly through CPUID and RDTSC where QN_X86 is defined and answers zeros or
 * false elsewhere; the rest is read from sysconf, /proc and /sys. CpuBrandString and
 * HasTimeStampCounter build on CpuId, which does not itself check that the instruction exists, so
 * on 32-bit x86 CpuIdSupported has to be asked first.
 */
#include "platform/os/processor.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define QN_X86 1
#endif

bool CpuIdSupported() {
#if defined(__x86_64__)
  return true;
#elif defined(__i386__)
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

void CpuId(uint32_t leaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#ifdef QN_X86
  unsigned a, b, c, d;
  __cpuid(leaf, a, b, c, d);
  regs[0] = a, regs[1] = b, regs[2] = c, regs[3] = d;
#else
  (void)leaf;
#endif
}

std::string CpuBrandString() {
  uint32_t regs[4];
  CpuId(0x80000000u, regs);
  // Leaf 0x80000000 answers the highest extended leaf in EAX; below 0x80000004 the three text
  // leaves are not all there.
  if (regs[0] < 0x80000004u) return "";
  // Three leaves of 16 bytes fill 48; the last byte stays zero and ends the text.
  char text[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    CpuId(0x80000002u + i, regs);
    std::memcpy(text + 16 * i, regs, 16);
  }
  std::string brand(text);
  size_t first = brand.find_first_not_of(' ');
  size_t last = brand.find_last_not_of(' ');
  return first == std::string::npos ? "" : brand.substr(first, last - first + 1);
}

bool DivisionKeepsFlags() {
#ifdef QN_X86
  // Clear the arithmetic flags (SAHF with AH = 0), divide 5 by 2 with the
  // 8-bit division, read them back: only the always-set bit 1 left means
  // the division kept them.
  unsigned char flags;
  __asm__ volatile(
      "xorw %%ax, %%ax\n\t"
      "sahf\n\t"
      "movw $5, %%ax\n\t"
      "movb $2, %%cl\n\t"
      "divb %%cl\n\t"
      "lahf\n\t"
      "movb %%ah, %0"
      : "=r"(flags)
      :
      : "ax", "cl", "cc");
  return flags == 2;
#else
  return false;
#endif
}

bool HasTimeStampCounter() {
#ifdef QN_X86
  uint32_t regs[4];
  CpuId(1, regs);
  // Bit 4 of EDX in leaf 1 is the time-stamp counter's feature flag.
  return (regs[3] & 0x10) != 0;
#else
  return false;
#endif
}

uint64_t ReadTimeStampCounter() {
#ifdef QN_X86
  return __rdtsc();
#else
  return 0;
#endif
}

int ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed sysconf answers -1, so the count is never below 1.
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string CpuInfoModelName(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 10, "model name") != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

std::string CpuInfoModelName() {
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  return CpuInfoModelName(text.str());
}

int64_t CpuFreqMaxMHz() {
  std::ifstream in("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  int64_t khz = 0;
  // The file holds kHz: 3600000 gives 3600. A missing file fails the extraction and gives 0.
  if (in >> khz && khz > 0) return khz / 1000;
  return 0;
}
