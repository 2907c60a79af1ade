// The run's private temporary folder leaves with the run. A program of its
// own: the folder is made in a child that no earlier test touched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/qi_routines.h"

TEST(RunFolder, RemovedWithItsFilesWhenTheProgramEnds) {
  for (bool forkFirst : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      std::string file = TempFile(true);
      std::string folder = RunTempFolder();
      if (forkFirst) {
        // A grandchild ending first leaves the folder to its maker.
        pid_t inner = fork();
        if (inner == 0) std::exit(0);
        int s = 0;
        waitpid(inner, &s, 0);
        if (!std::filesystem::exists(file)) _exit(3);
      }
      std::string line = folder + "\n" + file + "\n";
      if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
      close(fds[1]);
      std::exit(0);  // a normal end: static objects are destroyed
    }
    close(fds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string folder = got.substr(0, got.find('\n'));
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
}
