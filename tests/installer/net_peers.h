// Servers for the download tests, each started in a private temporary
// folder on 127.0.0.1 and a free port, stopped by its process id: nginx
// serving Root(), pyftpdlib (anonymous and one user, both rooted at Root()),
// and the test's own Python HTTP handler for replies no proper server gives.
// A server that cannot start leaves WhyNot set, and the test skips saying so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/peer_process.h"

class TPeerFolder {
 public:
  TPeerFolder();
  ~TPeerFolder();
  TPeerFolder(const TPeerFolder&) = delete;
  TPeerFolder& operator=(const TPeerFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void PutFile(const std::string& path, const std::string& bytes);
std::string GetFile(const std::string& path);

class TPeerServer {
 public:
  uint16_t Port() const { return port_; }
  std::string Root() const { return dir_.Path() + "/root"; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string WhyNot;

 protected:
  TPeerFolder dir_;
  uint16_t port_ = 0;
  TServerProcess process_;
};

class TNginxPeer : public TPeerServer {
 public:
  bool Start();
};

class TFtpPeer : public TPeerServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "s3cret-word";
  bool Start();
};

// bad_http.py: GET /status/<n> answers status n; /liar promises 100 bytes
// and sends 50; /empty is 200 with no body; /silent sends nothing at all;
// /fake404 is 200 with a body that starts "404".
class TBadHttpPeer : public TPeerServer {
 public:
  bool Start(const std::string& script);
};
