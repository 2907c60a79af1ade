/*
 * Flushes the C output streams before each way of ending or replacing the process, because
 * SIGKILL, _exit and execv all drop whatever stdio still has buffered.
 */
#include "platform/os/process_control.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

void SetEnvironmentText(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void KillThisProcess() {
  std::fflush(nullptr);
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

void ExitProcessNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void RunInPlaceOfThisProcess(const std::string& program, char** argv) {
  std::fflush(nullptr);
  ::execv(program.c_str(), argv);
}
