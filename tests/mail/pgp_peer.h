// gpg for the PGP tests: a private GNUPGHOME (set in this process's
// environment, so every program started inherits it) holding two key pairs
// made through qnpgp's own new-key-pair command, and the key rings the
// suite's settings name. The agent gpg starts is stopped when freed.
#pragma once

#include <string>
#include <vector>

#include "mail/pgp_runs.h"
#include "server_peers.h"

class TPgpPeer {
 public:
  // User IDs with quotes, a semicolon and a command substitution: they must
  // pass literally through every run.
  static constexpr const char* kAlice = "Alice \"A\" <alice@example.org>";
  static constexpr const char* kAlicePass = "alice pass";
  static constexpr const char* kBob = "Bob; $(touch pwned) <bob@example.org>";
  static constexpr const char* kBobPass = "bob \"pass\"";

  // qnpgp is the adapter's path. The key pairs are made once into
  // cacheDir + "/pgp-keys" and copied from there for each test (gpg's key
  // making takes seconds). False (and WhyNot) when gpg is missing.
  bool Start(const std::string& qnpgp, const std::string& cacheDir);
  ~TPgpPeer();

  // Settings for the runs: rings in Dir(), scratch folder Dir() + "/t/".
  TPgpSettings Settings() const;
  const std::string& Dir() const { return dir_.Path(); }
  // Runs gpg itself on this home; its standard output, or "" with *ok false.
  std::string Gpg(const std::vector<std::string>& args, const std::string& passphrase = "", bool* ok = nullptr);

  std::string Program, WhyNot;

 private:
  TScratchDir dir_;
  bool started_ = false;
};
