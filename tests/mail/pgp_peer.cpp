/*
 * Sets up a GnuPG home with key pairs for two test users and runs gpg against it. Start comes
 * first: it points GNUPGHOME at this object's folder, for the whole process, and takes the keys
 * from a cache folder or makes them. Settings and Gpg then work on the same key ring, and the
 * destructor stops the agent and clears the variable.
 */
#include "pgp_peer.h"

#include <cstdlib>

#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/os/private_files.h"

namespace {
// True only if the program could be run and also ended with 0.
bool Run(const std::vector<std::string>& argv) {
  int exitCode = -1;
  return RunProcessAndWait(argv, "", &exitCode, TRunOptions{}) == 0 && exitCode == 0;
}
}  // namespace

bool TPgpPeer::Start(const std::string& qnpgp, const std::string& cacheDir) {
  Program = qnpgp;
  int exitCode = -1;
  if (RunProcessAndWait({"gpg", "--version"}, "", &exitCode, Dir() + "/version") != 0 || exitCode != 0) {
    WhyNot = "gpg is not installed";
    return false;
  }
  if (!FileExists(qnpgp)) {
    WhyNot = "qnpgp was not built at " + qnpgp;
    return false;
  }
  CreateDirectoryAt(Dir() + "/t");
  const std::string cache = cacheDir + "/pgp-keys";
  ::setenv("GNUPGHOME", (Dir() + "/home").c_str(), 1);
  // From here on the destructor has something to undo, even when a later step fails.
  started_ = true;
  if (DirectoryExists(cache)) {
    // "/." copies what is in the folder, not the folder itself; -a keeps the access modes.
    if (!Run({"cp", "-a", cache + "/.", Dir()})) {
      WhyNot = "the cached test keys cannot be copied";
      return false;
    }
  } else {
    EnsurePrivateFolder(Dir() + "/home");
    const TPgpSettings s = Settings();
    for (const auto& [uid, pass] : {std::pair{kAlice, kAlicePass}, std::pair{kBob, kBobPass}}) {
      // The answers for one key: user id, passphrase, and the passphrase repeated.
      SetPgpConsoleScript(std::string(uid) + "\n" + pass + "\n" + pass + "\n");
      RunPgp(PgpNewKeyPairRun(s));
    }
    SetPgpConsoleScript("");
    // Into the cache in one step: a test running beside this one either
    // sees the whole folder or makes its own.
    Run({"gpgconf", "--kill", "gpg-agent"});
    const std::string staging = Dir() + "/staging";
    CreateDirectoryAt(staging);
    if (Run({"cp", "-a", Dir() + "/home", Dir() + "/pubring.kbx", staging})) {
      CreateDirectoryAt(cacheDir);
      // With -T an existing cache is not taken as a folder to move into. If the move fails, this
      // test still has its own keys, since staging is a copy.
      Run({"mv", "-T", staging, cache});
    }
  }
  bool ok = false;
  // Checks copied and new keys alike.
  const std::string listing = Gpg({"--list-secret-keys", "--with-colons"}, "", &ok);
  if (!ok || listing.find("alice@example.org") == std::string::npos ||
      listing.find("bob@example.org") == std::string::npos) {
    WhyNot = "gpg could not make the test keys";
    return false;
  }
  return true;
}

TPgpPeer::~TPgpPeer() {
  if (!started_) return;
  int exitCode = -1;
  RunProcessAndWait({"gpgconf", "--kill", "gpg-agent"}, "", &exitCode, TRunOptions{});
  ::unsetenv("GNUPGHOME");
}

TPgpSettings TPgpPeer::Settings() const {
  TPgpSettings s;
  s.Program = Program;
  s.PubRing = Dir() + "/pubring.kbx";
  s.SecRing = Dir() + "/secring.kbx";
  s.Temp = Dir() + "/t/";
  s.OwnId = kAlice;
  s.TimeZone = "GMT0BST";
  return s;
}

std::string TPgpPeer::Gpg(const std::vector<std::string>& args, const std::string& passphrase, bool* ok) {
  std::vector<std::string> argv{"gpg", "--batch", "--no-tty", "--quiet", "--trust-model", "always",
                                "--no-default-keyring", "--keyring", Dir() + "/pubring.kbx"};
  TRunOptions options;
  if (!passphrase.empty()) {
    argv.insert(argv.end(), {"--pinentry-mode", "loopback", "--passphrase-fd", "3"});
    // The same number as after --passphrase-fd, which keeps the passphrase off the command line.
    options.SecretFd = 3;
    options.Secret = passphrase + "\n";
    int rc = -1;
    // Makes the agent forget cached passphrases, so that a wrong one fails.
    RunProcessAndWait({"gpgconf", "--reload", "gpg-agent"}, "", &rc, TRunOptions{});
  }
  // Last, so the caller's command and files follow the options.
  argv.insert(argv.end(), args.begin(), args.end());
  options.OutputFile = Dir() + "/gpg.out";
  int exitCode = -1;
  const bool ran = RunProcessAndWait(argv, "", &exitCode, options) == 0 && exitCode == 0;
  if (ok) *ok = ran;
  const std::string out = ReadBytes(options.OutputFile);
  DeleteFileAt(options.OutputFile);
  return out;
}
