/*
 * Runs one efax child process at a time, with its output going to a log file. Start spawns it and
 * keeps the process id, Wait polls until the child is reaped and then clears the id, and Stop,
 * which the destructor also calls, signals a child that is still running. An id of zero or below
 * means there is no child to wait for or signal.
 */
#include "efax_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fax_image_support.h"

extern char** environ;

bool TEfaxPeer::Available(std::string& why) {
  why.clear();
  for (const char* tool : {"efax", "efix"}) {
    if (!HaveTool(tool)) {
      why = std::string(tool) + " (Debian package efax) is not installed";
      return false;
    }
  }
  return true;
}

TEfaxPeer::~TEfaxPeer() { Stop(); }

bool TEfaxPeer::Start(const std::vector<std::string>& args, const std::string& folder) {
  log_ = folder + "/efax.log";
  std::vector<std::string> all{"efax"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added: descriptor 1 must be the log already when 2 is made its
  // copy.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Comes after the open, so a relative log path is resolved in the caller's directory.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  int rc = posix_spawnp(&pid_, "efax", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

int TEfaxPeer::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is told apart from a normal exit: SIGFPE, 8, gives 136.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TEfaxPeer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (Wait(3000) < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(3000);
  }
  pid_ = -1;
}

std::string TEfaxPeer::Log() const { return ReadFileBytes(log_); }
