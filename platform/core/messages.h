// Message windows and thread message queues, as the class library's window
// manager provides them to code that runs on several threads: a hidden
// window is a handle with a procedure, owned by the thread that made it;
// each thread has a queue of posted messages and of calls sent to its
// windows by other threads. The owner runs a sent call only while it pumps
// its queue (PeekMessage), so a window procedure always runs on its own
// thread.
//
// The user-interface thread's queue is drained by the program's event pump
// (a waker installed by the user-interface layer asks it to pump whenever
// something arrives); other threads pump it themselves.
#ifndef QN_PLATFORM_CORE_MESSAGES_H
#define QN_PLATFORM_CORE_MESSAGES_H

#include <cstdint>
#include <functional>

using HWND = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr uint32_t WM_QUIT = 18;
inline constexpr uint32_t WM_USER = 0x400;

// SendMessageTimeout flags; the call behaves the same with any of them.
inline constexpr uint32_t SMTO_NORMAL = 0;
inline constexpr uint32_t SMTO_BLOCK = 1;
inline constexpr uint32_t SMTO_ABORTIFHUNG = 2;

using TWndProc = std::function<LRESULT(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)>;

struct TMsg {
  HWND hwnd = 0;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A hidden window owned by the calling thread. Handles are never 0 and not
// reused within the process's life.
HWND CreateMessageWindow(TWndProc procedure);
// Removes the window; calls sent to it that have not started are withdrawn
// (their senders get 0) and its posted messages are dropped unhandled.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// The thread that owns the window, 0 when there is none.
uint32_t GetWindowThreadId(HWND window);

// Queues a message for the window's thread; false when there is no window.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// Queues a message without a window for a thread.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT with the exit code for the calling thread.
void PostQuitMessage(int exitCode);

// Runs the calls sent to the calling thread's windows, then takes (with
// remove) or looks at the oldest posted message; false when none waits.
bool PeekMessage(TMsg& msg, bool remove);
// Calls the procedure of the message's window; 0 without a window.
LRESULT DispatchMessage(const TMsg& msg);
// Waits at most timeoutMs for a posted message or a sent call to arrive for
// the calling thread; true when one waits.
bool WaitMessage(int timeoutMs);
// Runs every waiting sent call and dispatches every posted message except
// WM_QUIT, which stays queued; answers true when WM_QUIT waits.
bool PumpThreadMessages();

LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Runs the window's procedure on its owner's thread and answers true with
// its result. Called on the owner's thread, the procedure runs directly.
// Otherwise the caller waits at most timeoutMs; when the time runs out
// before the owner started the call, the call is withdrawn and never runs.
// False (0) without a window, after the time-out, or when the window is
// destroyed first.
bool SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t flags,
                        uint32_t timeoutMs, LRESULT* result);

// Installs, for the calling thread's queue, a waker that is called (on the
// posting thread) whenever a message or a sent call arrives for it; empty
// removes it. The user-interface layer installs one that asks its event
// loop to pump.
void SetThreadMessageWaker(std::function<void()> waker);

// Forgets the calling thread's queue with what it holds (calls sent to it
// are withdrawn). Threads that used a queue call it before they end.
void ReleaseThreadQueue();

#endif  // QN_PLATFORM_CORE_MESSAGES_H
