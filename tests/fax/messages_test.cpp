// Message windows and thread queues: calls sent to another thread's window
// run on that thread, and a call whose time ran out never runs later.
#include "platform/core/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/system.h"

namespace {

TEST(MessageWindows, SentCallsRunOnTheOwnersThread) {
  std::atomic<uint32_t> ranOn{0};
  HWND w = CreateMessageWindow([&](HWND, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    ranOn = GetCurrentThreadId();
    return m == WM_USER ? static_cast<LRESULT>(wp) + lp : 0;
  });
  LRESULT r = 0;
  // On the owner's thread the procedure runs directly.
  ASSERT_TRUE(SendMessageTimeout(w, WM_USER, 2, 3, SMTO_BLOCK, 1000, &r));
  EXPECT_EQ(r, 5);
  std::atomic<bool> done{false};
  std::atomic<bool> sent{false};
  std::thread other([&] {
    LRESULT rr = 0;
    // The reply is read only if the call succeeded; 20 + 22 shows that both parameters arrived.
    sent = SendMessageTimeout(w, WM_USER, 20, 22, SMTO_BLOCK, 10000, &rr) && rr == 42;
    done = true;
  });
  // The owner has to keep pumping here. Joining at once would block the thread that must answer,
  // and the send would run into its timeout.
  while (!done) {
    PumpThreadMessages();
    // The wait is bounded because done can be set without any message arriving to end it.
    WaitMessage(5);
  }
  other.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
  DestroyWindow(w);
  EXPECT_FALSE(SendMessageTimeout(w, WM_USER, 0, 0, SMTO_BLOCK, 100, &r));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
}

TEST(MessageWindows, ACallThatTimedOutNeverRunsLater) {
  std::atomic<int> calls{0};
  std::atomic<HWND> window{0};
  std::atomic<bool> pump{false};
  std::atomic<bool> finished{false};
  std::thread owner([&] {
    // The window is created on this thread, so calls to it wait until this thread pumps.
    window = CreateMessageWindow([&](HWND, uint32_t, WPARAM, LPARAM) -> LRESULT {
      ++calls;
      return 0;
    });
    while (!pump) std::this_thread::yield();
    // The send has already timed out by now, so pumping must pass over its call and leave calls at
    // 0.
    PumpThreadMessages();
    DestroyWindow(window);
    ReleaseThreadQueue();
    finished = true;
  });
  while (window == 0) std::this_thread::yield();
  LRESULT r = 0;
  EXPECT_FALSE(SendMessageTimeout(window, WM_USER, 0, 0, SMTO_BLOCK, 50, &r));
  // Set only after the send has returned, which makes sure the owner pumped too late.
  pump = true;
  owner.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(calls.load(), 0);
}

TEST(MessageWindows, PostedMessagesAndQuit) {
  std::vector<uint32_t> got;
  HWND w = CreateMessageWindow([&](HWND, uint32_t m, WPARAM, LPARAM) -> LRESULT {
    got.push_back(m);
    return 0;
  });
  PostMessage(w, WM_USER + 1, 0, 0);
  PostQuitMessage(0);
  PostMessage(w, WM_USER + 2, 0, 0);
  // Pumping stops at the quit message and leaves it queued, so the second message is held back
  // until PeekMessage removes it.
  EXPECT_TRUE(PumpThreadMessages());
  EXPECT_EQ(got, std::vector<uint32_t>{WM_USER + 1});
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, true));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_FALSE(PumpThreadMessages());
  EXPECT_EQ(got, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));
  DestroyWindow(w);
}

}  // namespace
