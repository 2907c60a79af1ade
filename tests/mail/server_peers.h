// Real servers for the mail clients' tests, each started in a private
// temporary folder on 127.0.0.1 and a free port, stopped by its process id:
// dovecot (POP3), aiosmtpd (SMTP) and nginx (HTTP). A server that cannot be
// started leaves WhyNot set, and the test skips saying so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/peer_process.h"

// A private folder, removed with everything in it when freed.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// The names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

class TDovecot {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret";
  // Starts the server; false (and WhyNot) when it cannot run here.
  bool Start();
  uint16_t Port() const { return port_; }
  // A mail file in Maildir/new, owned by the mail user.
  void PutMail(const std::string& name, const std::string& bytes);
  // The contents of every mail file left in the mailbox (new and cur),
  // sorted by file name.
  std::vector<std::string> Mails() const;
  void RemoveMail(const std::string& name);
  std::string WhyNot;
  std::string Log() const;

 private:
  TScratchDir dir_;
  uint16_t port_ = 0;
  TServerProcess process_;
};

// aiosmtpd with a handler that writes each message to N.env (MAIL FROM, then
// one RCPT TO a line) and N.eml (the data as received, transparency dots
// removed) in its folder. It refuses RCPT TO an address that starts with
// "refuse" (550) and the data of a message whose recipients include one
// starting with "nodata" (554).
class TSmtpSink {
 public:
  // script: the path of smtp_sink.py.
  bool Start(const std::string& script);
  uint16_t Port() const { return port_; }
  const std::string& Folder() const { return dir_.Path(); }
  // Messages received so far: pairs of envelope and data.
  std::vector<std::pair<std::string, std::string>> Messages() const;
  std::string WhyNot;

 private:
  TScratchDir dir_;
  uint16_t port_ = 0;
  TServerProcess process_;
};

// nginx serving the files of Root().
class TNginx {
 public:
  bool Start();
  uint16_t Port() const { return port_; }
  std::string Root() const { return dir_.Path() + "/html"; }
  std::string WhyNot;

 private:
  TScratchDir dir_;
  uint16_t port_ = 0;
  TServerProcess process_;
};
