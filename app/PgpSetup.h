// What the PGP functions of the main window, the PGP mail window and the
// key ring window share: the settings of a run, the program check, the
// passphrase question and the scratch files.
#pragma once

#include <string>
#include <vector>

#include "mail/pgp_runs.h"

// The PGP program: setting line 32, or qnpgp beside the program when the
// line is empty.
std::string PgpProgram();
// The settings of a run now. The scratch folder is setting line 35 or, when
// that is empty, a private folder of this program run; it is made (0700)
// when missing.
TPgpSettings PgpSettingsNow();
// True when the PGP program exists; otherwise shows "Can not find the PGP
// .exe file" with its path.
bool PgpProgramFound();
// The passphrase: the remembered one, else asked with caption and the
// prompt "Enter password:  " (masked per setting line 39), remembered per
// line 38. False when the question was cancelled.
bool PgpAskPassphrase(const std::string& caption, std::string& passphrase);
// Writes a scratch file (mode 0600); raises EInOutError when it cannot.
void WritePgpScratch(const std::string& name, const std::string& bytes);
// A file's lines ("\r\n", "\n" or "\r" ends); none when it is missing.
std::vector<std::string> PgpFileLines(const std::string& name);
