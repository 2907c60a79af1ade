// Time, memory, thread and current-directory services of the operating
// system, in the form the rest of the system expects from a Windows host.
#ifndef QN_PLATFORM_CORE_SYSTEM_H
#define QN_PLATFORM_CORE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Milliseconds since an arbitrary start, never going backwards; the 32-bit
// form wraps after about 49.7 days, so callers compare differences only.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// Suspends the calling thread for at least the given milliseconds.
void Sleep(uint32_t milliseconds);

// A zero-filled block of size bytes from the C heap, or nullptr when the
// system cannot supply it (or size is 0). Freed with std::free.
void* ZeroAlloc(size_t size);

// The calling thread's identifier (the kernel's thread id).
uint32_t GetCurrentThreadId();
// The process identifier.
uint32_t GetCurrentProcessId();

// The current directory (Windows-1252 text, no trailing separator except for
// the root). Empty when it cannot be read.
std::string GetCurrentDir();
// Changes the current directory; 0 or a Windows error code.
uint32_t SetCurrentDir(std::string_view path);

#endif  // QN_PLATFORM_CORE_SYSTEM_H
