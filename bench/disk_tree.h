// The tree the disk tools are timed on: 20,000 folders of 10 small files
// each, two levels deep (200 x 100), made below a folder that exists.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline void WriteBenchFile(const std::string& name, const std::string& content) {
  int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  ::close(fd);
}

inline void MakeManyFolders(const std::string& many) {
  ::mkdir(many.c_str(), 0700);
  for (int a = 0; a < 200; ++a) {
    std::string da = many + "/a" + std::to_string(a);
    ::mkdir(da.c_str(), 0700);
    for (int b = 0; b < 100; ++b) {
      std::string db = da + "/b" + std::to_string(b);
      ::mkdir(db.c_str(), 0700);
      for (int f = 0; f < 10; ++f)
        WriteBenchFile(db + "/f" + std::to_string(f), std::string(static_cast<size_t>(f * 37), 'q'));
    }
  }
}
