/*
 * Builds the command lines for a PGP program and a remailer program as plain TPgpRun records, and
 * runs them. Each builder starts from Base, which puts the program first in Argv along with its
 * environment, then adds switches, the files the run must leave behind and, where needed, a
 * passphrase. Nothing is started until RunPgp gets the record. The runs share fixed file names
 * placed straight after s.Temp, so s.Temp must end in a separator and two runs using the same name
 * must not overlap.
 */
#include "mail/pgp_runs.h"

#include <cstdlib>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/os/run_with_environment.h"

namespace {

// Outlives the single run: every later interactive run that finds no terminal uses it, until it is
// set again.
std::string consoleScript;

// Bits to be or-ed: kPgpPath | kTimeZone is 3, which leaves the kMixPath bit clear.
enum TEnv { kPgpPath = 1, kTimeZone = 2, kMixPath = 4 };

// The program's variables: PGPPATH, TZ and MIXPATH each only when this
// process has none of its own, and the rings for a program that is told
// them by name.
TPgpRun Base(const TPgpSettings& s, int env) {
  TPgpRun run;
  if ((env & kPgpPath) && !EnvironmentVariableSet("PGPPATH"))
    run.Environment.push_back("PGPPATH=" + ExtractFilePath(s.Program));
  if ((env & kTimeZone) && !EnvironmentVariableSet("TZ") && !s.TimeZone.empty())
    run.Environment.push_back("TZ=" + s.TimeZone);
  if ((env & kMixPath) && !EnvironmentVariableSet("MIXPATH"))
    run.Environment.push_back("MIXPATH=" + ExtractFilePath(s.MixProgram));
  // kMixPath also picks the program, so a remailer run gets no ring variables. The program must be
  // Argv's first entry, as the builders append behind it.
  if (!(env & kMixPath)) {
    run.Environment.push_back("QNPGP_PUBRING=" + s.PubRing);
    run.Environment.push_back("QNPGP_SECRING=" + s.SecRing);
    run.Argv.push_back(s.Program);
  } else {
    run.Argv.push_back(s.MixProgram);
  }
  return run;
}

// The 3 named here must stay equal to SecretFd in RunPgp, the descriptor the passphrase is handed
// over on. It appears in neither Argv nor Environment.
void GiveSecret(TPgpRun& run, const std::string& passphrase) {
  run.HasSecret = true;
  run.Secret = passphrase;
  run.Environment.push_back("PGPPASSFD=3");
}

// The terminal window an interactive run opens in, "" without a display.
std::string TerminalProgram() {
  if (!EnvironmentVariableSet("DISPLAY") && !EnvironmentVariableSet("WAYLAND_DISPLAY")) return "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The name is the outer loop, so an x-terminal-emulator in the last folder wins over an xterm in
  // the first.
  for (const char* name : {"x-terminal-emulator", "xterm"}) {
    size_t start = 0;
    for (;;) {
      const size_t end = dirs.find(':', start);
      // With "/usr/bin:/bin" the first end is 8 and gives "/usr/bin"; start becomes 9, no colon
      // follows, and the rest, "/bin", is the last folder tried.
      const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dir.empty() && FileExists(dir + "/" + name)) return dir + "/" + name;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
}

}  // namespace

TPgpRun PgpEncryptRun(const TPgpSettings& s, const std::string& id) {
  TPgpRun run = Base(s, kPgpPath);
  // The w has PGP wipe the plaintext theFile after encrypting, so the caller must write it anew
  // for each run.
  run.Argv.insert(run.Argv.end(), {"-eatw", s.Temp + "theFile", id});
  run.Outputs = {s.Temp + "theFile.asc"};
  return run;
}

TPgpRun PgpSignEncryptRun(const TPgpSettings& s, const std::string& id, const std::string& passphrase) {
  TPgpRun run = Base(s, kPgpPath);
  run.Argv.insert(run.Argv.end(), {"-esatw", s.Temp + "theFile", id, "-u", s.OwnId});
  GiveSecret(run, passphrase);
  run.Outputs = {s.Temp + "theFile.asc"};
  return run;
}

TPgpRun MixChainRun(const TPgpSettings& s, const std::string& subject, const std::string& to,
                    const std::vector<int>& numbers) {
  TPgpRun run = Base(s, kMixPath);
  run.Argv.insert(run.Argv.end(), {s.Temp + "theFile", "-s", subject, "-o", s.Temp + "MixFile", "-to", to, "-l"});
  // The numbers follow "-l" as separate arguments, {3, 1} giving "-l" "3" "1", so nothing may be
  // appended after them.
  for (int n : numbers) run.Argv.push_back(std::to_string(n));
  run.Outputs = {s.Temp + "MixFile"};
  return run;
}

TPgpRun PgpListKeysRun(const TPgpSettings& s, bool signatures) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {signatures ? "-kvv" : "-kv", s.PubRing});
  run.StdoutFile = s.Temp + "pubkeys";
  run.Outputs = {run.StdoutFile};
  return run;
}

TPgpRun PgpListSecretKeysRun(const TPgpSettings& s) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-kvv", s.SecRing});
  run.StdoutFile = s.Temp + "seckeys";
  run.Outputs = {run.StdoutFile};
  return run;
}

TPgpRun PgpFingerprintRun(const TPgpSettings& s, const std::string& id) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-kvc", id, s.PubRing});
  // This is also the name of the plaintext the encrypting runs read; RunPgp deletes it before this
  // run starts.
  run.StdoutFile = s.Temp + "theFile";
  run.Outputs = {run.StdoutFile};
  return run;
}

TPgpRun PgpAddKeyFileRun(const TPgpSettings& s, const std::string& file) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-ka", file, s.PubRing});
  return run;
}

TPgpRun PgpAddMailKeyRun(const TPgpSettings& s) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-ka", s.Temp + "KeyToAdd.pgp", s.PubRing});
  return run;
}

TPgpRun PgpExportKeyRun(const TPgpSettings& s, const std::string& id, const std::string& file, bool secret) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-kxa", id, file, secret ? s.SecRing : s.PubRing});
  // Being an output, an existing file of this name is deleted before the run, even if the export
  // then fails.
  run.Outputs = {file};
  return run;
}

TPgpRun PgpNewKeyPairRun(const TPgpSettings& s) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.push_back("-kg");
  run.Interactive = true;
  return run;
}

TPgpRun PgpRemoveKeyRun(const TPgpSettings& s, const std::string& id, bool secret) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  // "+force" keeps PGP from asking for confirmation, which this non-interactive run could not
  // answer.
  run.Argv.insert(run.Argv.end(), {"-kr", "+force", id, secret ? s.SecRing : s.PubRing});
  return run;
}

TPgpRun PgpConventionalRun(const TPgpSettings& s, const std::string& file, const std::string& passphrase) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.insert(run.Argv.end(), {"-c", file});
  GiveSecret(run, passphrase);
  return run;
}

TPgpRun PgpDecryptRun(const TPgpSettings& s, const std::string& passphrase) {
  TPgpRun run = Base(s, kPgpPath | kTimeZone);
  run.Argv.push_back(s.Temp + "MyMsg");
  GiveSecret(run, passphrase);
  run.StdoutFile = s.Temp + "theFile";
  // Both files are deleted before the program starts, and both must exist afterwards for the run
  // to count as done.
  run.Outputs = {s.Temp + "MyMsg", run.StdoutFile};
  return run;
}

// True means the process ran and every output exists. The exit code is only passed on, so for a
// run without Outputs, such as adding or removing a key, the caller has to look at exitCode
// itself.
bool RunPgp(const TPgpRun& run, int* exitCode) {
  int status = -1;
  if (!exitCode) exitCode = &status;
  // A file left by an earlier run would otherwise pass the check at the end as this run's result.
  for (const std::string& output : run.Outputs) DeleteFileAt(output);
  TRunOptions options;
  options.Environment = run.Environment;
  options.OutputFile = run.StdoutFile;
  if (run.HasSecret) {
    options.SecretFd = 3;
    options.Secret = run.Secret;
  }
  std::vector<std::string> argv = run.Argv;
  if (run.Interactive) {
    const std::string terminal = TerminalProgram();
    if (!terminal.empty()) {
      // The terminal becomes the program started and the PGP command follows "-e": xterm -e pgp
      // -kg.
      argv.insert(argv.begin(), {terminal, "-e"});
    } else if (!consoleScript.empty()) {
      options.HasInput = true;
      options.Input = consoleScript;
    }
  }
  *exitCode = -1;
  // The code was preset to -1, so a start that fails without setting it does not leave the
  // caller's old value.
  if (RunProcessAndWait(argv, "", exitCode, options) != 0) return false;
  for (const std::string& output : run.Outputs)
    if (!FileExists(output)) return false;
  return true;
}

// Replaces the earlier text whole; an empty string means interactive runs without a terminal get
// no prepared input.
void SetPgpConsoleScript(const std::string& lines) { consoleScript = lines; }
