// The runs of the outside PGP and Mixmaster programs: per use, the program,
// its arguments, the variables added to its environment and the files it is
// expected to leave. A run is started directly with its argument vector
// (no shell, no batch file), so no user ID, subject, address or file name
// can change what runs. The passphrase never appears on a command line or
// in a file: the program reads it on descriptor 3, named by PGPPASSFD.
//
// A missing expected output is the only failure signal: every expected
// output is removed before the run, so a file left by an earlier run can
// never pass for this run's result.
#pragma once

#include <string>
#include <vector>

// What the runs take from the settings.
struct TPgpSettings {
  std::string Program;     // the PGP program (setting line 32)
  std::string PubRing;     // line 33
  std::string SecRing;     // line 34
  std::string Temp;        // the scratch folder {T}, with its trailing separator (line 35)
  std::string OwnId;       // line 36
  std::string TimeZone;    // line 42
  std::string MixProgram;  // line 40
};

struct TPgpRun {
  std::vector<std::string> Argv;
  std::vector<std::string> Environment;  // "NAME=value" each
  std::vector<std::string> Outputs;      // the files a successful run leaves
  std::string StdoutFile;                // standard output goes here ("" = ours)
  bool HasSecret = false;                // Secret is handed over on descriptor 3
  std::string Secret;
  bool Interactive = false;              // the program asks its user (new key pair)
};

// The uses. Ids are user IDs as the key listings show them; they pass
// as one argument each, whatever they hold.
TPgpRun PgpEncryptRun(const TPgpSettings& s, const std::string& id);
TPgpRun PgpSignEncryptRun(const TPgpSettings& s, const std::string& id, const std::string& passphrase);
TPgpRun MixChainRun(const TPgpSettings& s, const std::string& subject, const std::string& to,
                    const std::vector<int>& numbers);
TPgpRun PgpListKeysRun(const TPgpSettings& s, bool signatures);
TPgpRun PgpListSecretKeysRun(const TPgpSettings& s);
TPgpRun PgpFingerprintRun(const TPgpSettings& s, const std::string& id);
TPgpRun PgpAddKeyFileRun(const TPgpSettings& s, const std::string& file);
TPgpRun PgpAddMailKeyRun(const TPgpSettings& s);
TPgpRun PgpExportKeyRun(const TPgpSettings& s, const std::string& id, const std::string& file, bool secret);
TPgpRun PgpNewKeyPairRun(const TPgpSettings& s);
TPgpRun PgpRemoveKeyRun(const TPgpSettings& s, const std::string& id, bool secret);
TPgpRun PgpConventionalRun(const TPgpSettings& s, const std::string& file, const std::string& passphrase);
TPgpRun PgpDecryptRun(const TPgpSettings& s, const std::string& passphrase);

// Removes the run's expected outputs, runs it and waits (standard input
// empty, so the program can never wait for an answer; an interactive run
// opens in a terminal window when there is a display, else reads the
// console script). True when every expected output exists afterwards (a run
// that expects none: when it could be started). *exitCode (when given)
// gets the program's exit status, -1 when it could not be started.
bool RunPgp(const TPgpRun& run, int* exitCode = nullptr);

// What the console of an interactive run answers when no terminal window
// can be opened ("" = nothing: the program meets the end of its input).
void SetPgpConsoleScript(const std::string& lines);
