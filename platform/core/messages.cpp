/*
 * Passes messages and blocking calls between threads through one queue per thread, all guarded by
 * a single mutex. A post appends to the target's queue, signals it and calls its waker; a call
 * sent across threads is shared by the sender, which blocks on it, and the owner, which runs it at
 * its next peek. Procedures and wakers run with the mutex released, since they may call back into
 * these functions and it is not recursive. Shared pointers keep a window or call alive for whoever
 * still uses it.
 */
#include "platform/core/messages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/system.h"

namespace {

// Pending goes to Running and then Done, or straight to Withdrawn. Senders stop waiting at Done or
// Withdrawn, which are both final.
enum class TCallState { Pending, Running, Done, Withdrawn };

// A call sent to another thread's window. The sender and the owner share
// it; its state changes only under the window manager's lock.
struct TSentCall {
  TMsg msg;
  TCallState state = TCallState::Pending;
  LRESULT result = 0;
  std::condition_variable finished;
};

struct TQueue {
  std::deque<TMsg> posted;
  std::deque<std::shared_ptr<TSentCall>> sent;
  std::condition_variable arrived;
  std::function<void()> waker;
};

struct TWindow {
  TWndProc procedure;
  uint32_t thread = 0;
};

// One lock guards windows, queues and calls: every operation here is short
// and never runs a procedure while holding it.
std::mutex lock;
std::map<uint32_t, std::shared_ptr<TQueue>> queues;
std::map<HWND, std::shared_ptr<TWindow>> windows;
HWND nextWindow = 0x1000;

// The caller must hold the lock. The queue is made on first use, so a thread can be sent messages
// before it first pumps.
std::shared_ptr<TQueue> QueueOf(uint32_t thread) {
  auto& q = queues[thread];
  if (!q) q = std::make_shared<TQueue>();
  return q;
}

// The caller must hold the lock. A running or finished call is left alone; a withdrawn one may
// stay in its queue, where RunSentCalls skips it.
void Withdraw(const std::shared_ptr<TSentCall>& call) {
  if (call->state == TCallState::Pending) {
    call->state = TCallState::Withdrawn;
    call->finished.notify_all();
  }
}

// Queues msg for thread and wakes it; the waker runs outside the lock.
bool Post(uint32_t thread, const TMsg& msg) {
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<TQueue> q = QueueOf(thread);
    q->posted.push_back(msg);
    q->arrived.notify_all();
    waker = q->waker;
  }
  if (waker) waker();
  return true;
}

// Takes one call per round, oldest first, until none is left. A call leaves the queue before its
// procedure runs, so a procedure that itself pumps messages goes on with the next call and does
// not repeat its own.
void RunSentCalls() {
  uint32_t self = GetCurrentThreadId();
  for (;;) {
    std::shared_ptr<TSentCall> call;
    std::shared_ptr<TWindow> window;
    {
      std::lock_guard<std::mutex> guard(lock);
      std::shared_ptr<TQueue> q = QueueOf(self);
      while (!q->sent.empty() && !call) {
        call = q->sent.front();
        q->sent.pop_front();
        if (call->state != TCallState::Pending) {
          call.reset();
          continue;
        }
        auto w = windows.find(call->msg.hwnd);
        if (w == windows.end()) {
          Withdraw(call);
          call.reset();
          continue;
        }
        window = w->second;
        call->state = TCallState::Running;
      }
    }
    if (!call) return;
    LRESULT result = 0;
    // After an exception result is still 0 and the call ends as Done, so the sender need not wait
    // out its time.
    try {
      result = window->procedure(call->msg.hwnd, call->msg.message, call->msg.wParam, call->msg.lParam);
    } catch (...) {
      // A procedure must handle its own errors; one that escapes is not
      // carried to the sender's thread.
    }
    std::lock_guard<std::mutex> guard(lock);
    call->result = result;
    call->state = TCallState::Done;
    call->finished.notify_all();
  }
}

}  // namespace

HWND CreateMessageWindow(TWndProc procedure) {
  std::lock_guard<std::mutex> guard(lock);
  HWND handle = nextWindow++;
  auto w = std::make_shared<TWindow>();
  w->procedure = std::move(procedure);
  w->thread = GetCurrentThreadId();
  windows[handle] = w;
  return handle;
}

bool DestroyWindow(HWND window) {
  std::lock_guard<std::mutex> guard(lock);
  auto w = windows.find(window);
  if (w == windows.end()) return false;
  auto q = queues.find(w->second->thread);
  if (q != queues.end())
    for (auto& call : q->second->sent)
      if (call->msg.hwnd == window) Withdraw(call);
  windows.erase(w);
  return true;
}

bool IsWindow(HWND window) {
  std::lock_guard<std::mutex> guard(lock);
  return windows.count(window) != 0;
}

uint32_t GetWindowThreadId(HWND window) {
  std::lock_guard<std::mutex> guard(lock);
  auto w = windows.find(window);
  return w == windows.end() ? 0 : w->second->thread;
}

bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The window may go between this lookup and the post; the message is then dropped by
  // DispatchMessage.
  uint32_t thread = GetWindowThreadId(window);
  if (thread == 0) return false;
  return Post(thread, TMsg{window, message, wParam, lParam});
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return Post(threadId, TMsg{0, message, wParam, lParam});
}

void PostQuitMessage(int exitCode) {
  Post(GetCurrentThreadId(), TMsg{0, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

bool PeekMessage(TMsg& msg, bool remove) {
  // Sent calls overtake posted messages. They run before the lock is taken and may themselves post
  // the message found below.
  RunSentCalls();
  std::lock_guard<std::mutex> guard(lock);
  std::shared_ptr<TQueue> q = QueueOf(GetCurrentThreadId());
  if (q->posted.empty()) return false;
  msg = q->posted.front();
  if (remove) q->posted.pop_front();
  return true;
}

LRESULT DispatchMessage(const TMsg& msg) {
  std::shared_ptr<TWindow> window;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto w = windows.find(msg.hwnd);
    // Thread messages end here too: their handle 0 is never in the map, as handles start at
    // 0x1000.
    if (w == windows.end()) return 0;
    window = w->second;
  }
  return window->procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool WaitMessage(int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock);
  std::shared_ptr<TQueue> q = QueueOf(GetCurrentThreadId());
  // Tested before sleeping and after each wake-up, so an earlier arrival is not missed and a
  // spurious wake-up does not end the wait.
  auto waiting = [&] { return !q->posted.empty() || !q->sent.empty(); };
  if (timeoutMs < 0) {
    q->arrived.wait(guard, waiting);
    return true;
  }
  return q->arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), waiting);
}

bool PumpThreadMessages() {
  for (;;) {
    TMsg msg;
    if (!PeekMessage(msg, false)) return false;
    // The peek above removed nothing, so WM_QUIT stays at the front for the next pump, with later
    // posts behind it.
    if (msg.message == WM_QUIT) return true;
    if (PeekMessage(msg, true)) DispatchMessage(msg);
  }
}

LRESULT DefWindowProc(HWND, uint32_t, WPARAM, LPARAM) { return 0; }

bool SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t,
                        uint32_t timeoutMs, LRESULT* result) {
  std::function<void()> waker;
  std::shared_ptr<TSentCall> call;
  std::shared_ptr<TWindow> direct;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto w = windows.find(window);
    if (w == windows.end()) return false;
    // A thread that queued a call to itself would block while nobody ran it.
    if (w->second->thread == GetCurrentThreadId()) {
      direct = w->second;
    } else {
      call = std::make_shared<TSentCall>();
      call->msg = TMsg{window, message, wParam, lParam};
      std::shared_ptr<TQueue> q = QueueOf(w->second->thread);
      q->sent.push_back(call);
      q->arrived.notify_all();
      waker = q->waker;
    }
  }
  if (direct) {
    LRESULT r = direct->procedure(window, message, wParam, lParam);
    if (result) *result = r;
    return true;
  }
  if (waker) waker();
  std::unique_lock<std::mutex> guard(lock);
  // Waiting releases the lock so that the owner can take the call and store its result; one
  // finished before this point ends the wait at once.
  bool ended = call->finished.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    return call->state == TCallState::Done || call->state == TCallState::Withdrawn;
  });
  if (!ended) {
    // Withdrawn while still waiting in the queue, it can never run later;
    // a call already running finishes on its own, unwaited for.
    Withdraw(call);
    return false;
  }
  if (call->state != TCallState::Done) return false;
  if (result) *result = call->result;
  return true;
}

void SetThreadMessageWaker(std::function<void()> waker) {
  std::lock_guard<std::mutex> guard(lock);
  QueueOf(GetCurrentThreadId())->waker = std::move(waker);
}

void ReleaseThreadQueue() {
  std::lock_guard<std::mutex> guard(lock);
  auto q = queues.find(GetCurrentThreadId());
  if (q == queues.end()) return;
  // Without this, senders would wait out their full time for a queue that is gone.
  for (auto& call : q->second->sent) Withdraw(call);
  queues.erase(q);
}
