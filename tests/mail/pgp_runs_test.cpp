// The PGP runs through qnpgp against real gpg, and the Mixmaster run
// against a scripted stand-in program.
#include "tests/common/peer_unavailable.h"
#include "mail/pgp_runs.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "pgp_peer.h"
#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/system.h"

namespace {

std::string QnpgpPath() { return std::string(QN_TEST_BINARY_DIR) + "/app/qnpgp"; }

class PgpRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new TPgpPeer;
    if (!peer_->Start(QnpgpPath(), std::string(QN_TEST_BINARY_DIR) + "/tests/mail")) why_ = peer_->WhyNot;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) QN_PEER_UNAVAILABLE(why_);
    s_ = peer_->Settings();
  }
  // The lines of a file.
  static std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  static TPgpPeer* peer_;
  static std::string why_;
  TPgpSettings s_;
};

TPgpPeer* PgpRuns::peer_ = nullptr;
std::string PgpRuns::why_;

TEST_F(PgpRuns, EncryptAndSignEncryptReachTheRecipientAndTheVerdictReadsGood) {
  const std::string text = "Dear Bob,\nthe invoice is paid.\n";
  // Encrypt only: the plaintext is wiped, the recipient's gpg reads it.
  WriteBytes(s_.Temp + "theFile", text);
  ASSERT_TRUE(RunPgp(PgpEncryptRun(s_, TPgpPeer::kBob)));
  EXPECT_FALSE(FileExists(s_.Temp + "theFile"));
  const std::string armour = ReadBytes(s_.Temp + "theFile.asc");
  EXPECT_EQ(armour.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
  bool ok = false;
  WriteBytes(peer_->Dir() + "/in.asc", armour);
  EXPECT_EQ(peer_->Gpg({"--decrypt", peer_->Dir() + "/in.asc"}, TPgpPeer::kBobPass, &ok), text);
  EXPECT_TRUE(ok);

  // Signed: the decrypt run gives the text and a "Good" verdict naming Alice.
  WriteBytes(s_.Temp + "theFile", text);
  ASSERT_TRUE(RunPgp(PgpSignEncryptRun(s_, TPgpPeer::kBob, TPgpPeer::kAlicePass)));
  WriteBytes(s_.Temp + "MyMsg.pgp", ReadBytes(s_.Temp + "theFile.asc"));
  ASSERT_TRUE(RunPgp(PgpDecryptRun(s_, TPgpPeer::kBobPass)));
  EXPECT_EQ(ReadBytes(s_.Temp + "MyMsg"), text);
  const std::vector<std::string> verdict = Lines(s_.Temp + "theFile");
  ASSERT_FALSE(verdict.empty());
  EXPECT_EQ(verdict[0], std::string("Good signature from user \"") + TPgpPeer::kAlice + "\".");
  ASSERT_EQ(verdict.size(), 2u);
  EXPECT_EQ(verdict[1].rfind("Signature made ", 0), 0u);

  // Wrong passphrases leave no output, and an output of an earlier run does
  // not count: it is removed before the run.
  DeleteFileAt(s_.Temp + "MyMsg");
  EXPECT_FALSE(RunPgp(PgpDecryptRun(s_, "wrong")));
  EXPECT_FALSE(FileExists(s_.Temp + "MyMsg"));
  WriteBytes(s_.Temp + "theFile", text);
  WriteBytes(s_.Temp + "theFile.asc", "stale ciphertext");
  EXPECT_FALSE(RunPgp(PgpSignEncryptRun(s_, TPgpPeer::kBob, "wrong")));
  EXPECT_FALSE(FileExists(s_.Temp + "theFile.asc"));
  EXPECT_TRUE(FileExists(s_.Temp + "theFile"));
  WriteBytes(s_.Temp + "theFile.asc", "stale ciphertext");
  EXPECT_FALSE(RunPgp(PgpEncryptRun(s_, "Nobody <none@example.org>")));
  EXPECT_FALSE(FileExists(s_.Temp + "theFile.asc"));

  // The user IDs passed literally: nothing ran the substitution in Bob's.
  EXPECT_FALSE(FileExists("pwned"));
  EXPECT_FALSE(FileExists(s_.Temp + "pwned"));
  EXPECT_FALSE(FileExists(peer_->Dir() + "/pwned"));
}

TEST_F(PgpRuns, ATamperedSignatureReadsBadAndKeepsTheText) {
  // A signed message without compression: one changed letter of the text
  // breaks the signature but not the reading.
  WriteBytes(peer_->Dir() + "/plain.txt", "pay 100 to Bob\n");
  bool ok = false;
  peer_->Gpg({"--yes", "--compress-algo", "none", "--local-user", "*alice@example.org", "--output",
              peer_->Dir() + "/signed.gpg", "--sign", peer_->Dir() + "/plain.txt"},
             TPgpPeer::kAlicePass, &ok);
  ASSERT_TRUE(ok);
  std::string bytes = ReadBytes(peer_->Dir() + "/signed.gpg");
  const size_t at = bytes.find("pay 100");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4] = '9';
  WriteBytes(s_.Temp + "MyMsg.pgp", bytes);
  ASSERT_TRUE(RunPgp(PgpDecryptRun(s_, "unused")));
  EXPECT_EQ(ReadBytes(s_.Temp + "MyMsg"), "pay 900 to Bob\n");
  const std::vector<std::string> verdict = Lines(s_.Temp + "theFile");
  ASSERT_FALSE(verdict.empty());
  EXPECT_EQ(verdict[0], std::string("Bad signature from user \"") + TPgpPeer::kAlice + "\".");
}

TEST_F(PgpRuns, KeyListingsExportRemoveAddAndFingerprint) {
  ASSERT_TRUE(RunPgp(PgpListKeysRun(s_, false)));
  std::vector<std::string> lines = Lines(s_.Temp + "pubkeys");
  // The user ID stands from column 31 of the "pub" lines.
  std::vector<std::string> ids;
  for (const std::string& l : lines)
    if (l.rfind("pub", 0) == 0 && l.size() > 30) ids.push_back(l.substr(30, 48));
  EXPECT_EQ(ids, (std::vector<std::string>{TPgpPeer::kAlice, TPgpPeer::kBob}));
  EXPECT_TRUE(HasLine(lines, "Type bits/keyID    Date       User ID"));

  ASSERT_TRUE(RunPgp(PgpListKeysRun(s_, true)));
  int sigs = 0;
  for (const std::string& l : Lines(s_.Temp + "pubkeys"))
    if (l.rfind("sig", 0) == 0) {
      ++sigs;
      EXPECT_GT(l.size(), 30u);
    }
  EXPECT_EQ(sigs, 2);  // each key signs its own user ID

  ASSERT_TRUE(RunPgp(PgpListSecretKeysRun(s_)));
  int secrets = 0;
  for (const std::string& l : Lines(s_.Temp + "seckeys")) secrets += l.rfind("sec", 0) == 0;
  EXPECT_EQ(secrets, 2);

  ASSERT_TRUE(RunPgp(PgpFingerprintRun(s_, TPgpPeer::kBob)));
  lines = Lines(s_.Temp + "theFile");
  bool fingerprint = false;
  for (const std::string& l : lines) fingerprint |= l.find("Key fingerprint = ") != std::string::npos;
  EXPECT_TRUE(fingerprint);

  // Export Bob's public key, remove it from the ring, add it back.
  const std::string keyFile = peer_->Dir() + "/bob.asc";
  ASSERT_TRUE(RunPgp(PgpExportKeyRun(s_, TPgpPeer::kBob, keyFile, false)));
  EXPECT_EQ(ReadBytes(keyFile).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
  EXPECT_FALSE(RunPgp(PgpExportKeyRun(s_, "Nobody", peer_->Dir() + "/none.asc", false)));
  // Bob's secret key goes first (gpg keeps no public key that has one).
  EXPECT_TRUE(RunPgp(PgpRemoveKeyRun(s_, TPgpPeer::kBob, true)));
  EXPECT_TRUE(RunPgp(PgpRemoveKeyRun(s_, TPgpPeer::kBob, false)));
  ASSERT_TRUE(RunPgp(PgpListKeysRun(s_, false)));
  EXPECT_EQ(ReadBytes(s_.Temp + "pubkeys").find("bob@example.org"), std::string::npos);
  EXPECT_TRUE(RunPgp(PgpAddKeyFileRun(s_, keyFile)));
  ASSERT_TRUE(RunPgp(PgpListKeysRun(s_, false)));
  EXPECT_NE(ReadBytes(s_.Temp + "pubkeys").find("bob@example.org"), std::string::npos);
  ASSERT_TRUE(RunPgp(PgpListSecretKeysRun(s_)));
  EXPECT_EQ(ReadBytes(s_.Temp + "seckeys").find("bob@example.org"), std::string::npos);
}

TEST_F(PgpRuns, ConventionalEncryptionIsReadByGpgWithThePassphrase) {
  const std::string file = peer_->Dir() + "/notes.txt";
  WriteBytes(file, "bank codes\n");
  EXPECT_TRUE(RunPgp(PgpConventionalRun(s_, file, "word \"with\" quotes")));
  ASSERT_TRUE(FileExists(file + ".pgp"));
  bool ok = false;
  EXPECT_EQ(peer_->Gpg({"--decrypt", file + ".pgp"}, "word \"with\" quotes", &ok), "bank codes\n");
  EXPECT_TRUE(ok);
  peer_->Gpg({"--decrypt", file + ".pgp"}, "other", &ok);
  EXPECT_FALSE(ok);
}

TEST(MixRuns, TheChainRunPassesEveryArgumentAndMixpath) {
  TScratchDir dir;
  // The stand-in records its arguments, one a line, and MIXPATH, and writes
  // the output file named after "-o".
  const std::string program = dir.Path() + "/mix";
  WriteBytes(program,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
             "printf '%s\\n' \"$MIXPATH\" > \"$(dirname \"$0\")/env\"\n"
             "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then echo chained > \"$2\"; fi; shift; done\n");
  int exitCode = -1;
  ASSERT_EQ(RunProcessAndWait({"chmod", "700", program}, "", &exitCode), 0u);
  TPgpSettings s;
  s.MixProgram = program;
  s.Temp = dir.Path() + "/";
  const TPgpRun run = MixChainRun(s, "Re: \"x\"; $(touch y)", "carol@example.org", {3, 1});
  ASSERT_TRUE(RunPgp(run));
  EXPECT_EQ(ReadBytes(dir.Path() + "/args"), s.Temp + "theFile\n-s\nRe: \"x\"; $(touch y)\n-o\n" + s.Temp +
                                                 "MixFile\n-to\ncarol@example.org\n-l\n3\n1\n");
  if (!std::getenv("MIXPATH")) {
    EXPECT_EQ(ReadBytes(dir.Path() + "/env"), dir.Path() + "/\n");
  }
  EXPECT_EQ(ReadBytes(s.Temp + "MixFile"), "chained\n");
  EXPECT_FALSE(FileExists(dir.Path() + "/y"));
}

}  // namespace
