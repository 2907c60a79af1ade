// SIGINT, SIGTERM and SIGHUP held back while a watch lives: each reaches
// the watch's callback instead of ending the program, and once the watch
// is gone the program's own handling comes back, the write routines'
// removal of a part included; a signal the program ignored stays ignored
// throughout. Each case runs in a child process, so that a signal that
// does end it ends only the child.
#include "platform/os/end_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/replace_file.h"

namespace {

// Runs body in a child; answers its wait status.
template <typename F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::atomic<int> g_recorded{0};
void Record(int signal) { g_recorded = signal; }

TEST(EndSignals, AWatchTakesTheSignalThenGivesBackWhatWasThere) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(s));
    const int status = InChild([s] {
      // The program's own handler before the watch.
      struct sigaction act{};
      act.sa_handler = Record;
      ::sigaction(s, &act, nullptr);
      std::mutex lock;
      std::condition_variable came;
      int seen = 0;
      {
        TEndSignalWatch watch([&](int signal) {
          std::lock_guard<std::mutex> guard(lock);
          seen = signal;
          came.notify_all();
        });
        ::raise(s);
        std::unique_lock<std::mutex> guard(lock);
        if (!came.wait_for(guard, std::chrono::seconds(60), [&] { return seen != 0; })) ::_exit(10);
        if (seen != s || g_recorded != 0) ::_exit(11);
      }
      // Gone: the program's handler takes the signal again.
      EndBySignal(s);
      if (g_recorded != s) ::_exit(12);
      ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Started under nohup (SIGHUP ignored), or in the background (SIGINT
// ignored): the ignored signal never reaches the watch, and it is still
// ignored after the watch. The signal watched next to it comes through
// (raise runs the handler before it returns, so an ignored signal that
// reached the watch would come first).
TEST(EndSignals, ASignalIgnoredBeforeTheWatchStaysIgnored) {
  const struct {
    int ignored;
    int watched;
  } cases[] = {{SIGHUP, SIGTERM}, {SIGINT, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.ignored));
    const int status = InChild([c] {
      ::signal(c.ignored, SIG_IGN);
      std::mutex lock;
      std::condition_variable came;
      int first = 0;
      {
        TEndSignalWatch watch([&](int signal) {
          std::lock_guard<std::mutex> guard(lock);
          if (first == 0) first = signal;
          came.notify_all();
        });
        ::raise(c.ignored);
        ::raise(c.watched);
        std::unique_lock<std::mutex> guard(lock);
        if (!came.wait_for(guard, std::chrono::seconds(60), [&] { return first != 0; })) ::_exit(30);
        if (first != c.watched) ::_exit(31);
      }
      struct sigaction now{};
      if (::sigaction(c.ignored, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) ::_exit(32);
      // Still ignored: the program goes on.
      EndBySignal(c.ignored);
      ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A program that left the signals at their default, whose first write
// begins while a watch lives: after the watch the signal ends it, and the
// part being written goes with it.
TEST(EndSignals, AfterTheWatchTheSignalEndsTheProgramAndTakesItsParts) {
  char folder[] = "/tmp/qn_end_signals_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string target = std::string(folder) + "/file.txt";
  const std::string part = target + ".qnpart";
  const int status = InChild([&] {
    TFileReplacement replacement;
    {
      TEndSignalWatch watch([](int) {});
      if (replacement.Begin(target) != 0) ::_exit(20);
      if (::access(part.c_str(), F_OK) != 0) ::_exit(22);
    }
    EndBySignal(SIGTERM);
    ::_exit(21);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_NE(::access(part.c_str(), F_OK), 0) << "the part was left";
  ::rmdir(folder);
}

}  // namespace
