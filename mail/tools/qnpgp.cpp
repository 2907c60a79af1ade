// qnpgp: the PGP program of the mail functions, over GnuPG (gpg 2.2).
//
// It takes the command lines the mail functions write and answers in the
// layout they read:
//
//   qnpgp -eatw FILE ID                 encrypt FILE for ID to FILE.asc, wipe FILE
//   qnpgp -esatw FILE ID -u OWN         the same, signed by OWN
//   qnpgp -kv RING | -kvv RING          list keys (with signatures) on stdout
//   qnpgp -kvc ID RING                  list ID's keys with fingerprints
//   qnpgp -ka FILE RING                 add the keys of FILE
//   qnpgp -kxa ID FILE RING             export ID's key to FILE, armoured
//   qnpgp -kr +force ID RING            remove ID's first key
//   qnpgp -kg                           new key pair; asks user ID and passphrase
//   qnpgp -c FILE                       conventional encryption to FILE.pgp
//   qnpgp FILE                          decrypt FILE(.pgp|.asc) to FILE; verdicts on stdout
//
// Listing lines carry the user ID from column 31:
//
//   pub  3072/89ABCDEF 2026/12/15 Alice <alice@example.org>
//   sig       01234567             Bob <bob@example.org>
//             Key fingerprint = 0123 4567 ...
//
// Verdicts: "Good signature from user "ID"." / "Bad signature from user
// "ID"." / "Signature made YYYY/MM/DD HH:MM GMT using key ID XXXXXXXX".
//
// Passphrases come on the descriptor named by PGPPASSFD, never on the
// command line, and go to gpg on a descriptor of its own. Keys live in gpg's
// home (GNUPGHOME, else the user's); the public ring is the keyring file
// named on the command line or, for commands that name none, by
// QNPGP_PUBRING; a ring that equals QNPGP_SECRING is the secret ring: its
// commands act on the secret keys whose public parts are on the public ring.
// Every run is --batch with standard input closed, so gpg never asks; an
// output appears under its expected name only when gpg succeeded.
// Texts on the command line and stdout are the suite's (Windows-1252).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/system.h"
#include "platform/os/console_input.h"
#include "platform/os/replace_file.h"
#include "platform/os/wipe_file.h"

namespace {

struct TKey {
  std::string Type;  // "pub" or "sec"
  std::string Bits, KeyId, Created, Fingerprint;
  struct TUid {
    std::string Text;
    std::vector<std::pair<std::string, std::string>> Sigs;  // key ID, signer
  };
  std::vector<TUid> Uids;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(ResolveFileName(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// The key search of a user ID as the suite shows it (possibly cut at 48
// characters): a substring match, never a key ID or mail address form.
std::string Search(const std::string& id) { return "*" + FileNameToUtf8(Trimmed(id)); }

// The full path of a file name, so that gpg never looks for it in its home.
std::string FullPath(const std::string& name) {
  std::string path = ResolveFileName(name);
  if (!path.empty() && path[0] != '/') path = ResolveFileName(GetCurrentDir()) + "/" + path;
  return path;
}

bool SameFile(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && FullPath(a) == FullPath(b);
}

class TGpg {
 public:
  TGpg() : scratch_(CreatePrivateTempDirectory("qnpgp")) {}
  ~TGpg() {
    if (!scratch_.empty()) {
      DeleteFileAt(scratch_ + "/status");
      RemoveDirectoryAt(scratch_);
    }
  }
  TGpg(const TGpg&) = delete;
  TGpg& operator=(const TGpg&) = delete;

  // Which keyring the run reads: "" leaves gpg's own.
  std::string Keyring;
  std::string Passphrase;
  bool HasPassphrase = false;

  // Runs gpg with args; its status lines (when wanted) into *status.
  int Run(std::vector<std::string> args, std::string* status = nullptr, const std::string& stdoutFile = "") {
    std::vector<std::string> argv{"gpg", "--batch", "--no-tty", "--quiet", "--trust-model", "always"};
    if (!Keyring.empty()) {
      argv.push_back("--no-default-keyring");
      argv.push_back("--keyring");
      argv.push_back(Keyring);
    }
    TRunOptions options;
    if (HasPassphrase) {
      for (const char* a : {"--pinentry-mode", "loopback", "--passphrase-fd", "3"}) argv.push_back(a);
      options.SecretFd = 3;
      options.Secret = Passphrase + "\n";
    }
    if (status) {
      argv.push_back("--status-fd");
      argv.push_back("1");
      options.OutputFile = scratch_ + "/status";
    } else if (!stdoutFile.empty()) {
      options.OutputFile = stdoutFile;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // gpg's agent keeps unlocked keys for a while: forgotten before and
    // after a run with a passphrase, so that only the passphrase given
    // here opens a key, and nothing stays open after it.
    if (HasPassphrase) ForgetPassphrases();
    int exitCode = -1;
    if (RunProcessAndWait(argv, "", &exitCode, options) != 0) {
      std::fputs("qnpgp: gpg cannot be started\n", stderr);
      return -1;
    }
    if (HasPassphrase) ForgetPassphrases();
    if (status) {
      *status = ReadFile(options.OutputFile);
      DeleteFileAt(options.OutputFile);
    }
    return exitCode;
  }

  std::string Scratch() const { return scratch_; }

  static void ForgetPassphrases() {
    int exitCode = -1;
    RunProcessAndWait({"gpgconf", "--reload", "gpg-agent"}, "", &exitCode, TRunOptions{});
  }

 private:
  std::string scratch_;
};

// "\x3a" escapes of gpg's colon listings undone; UTF-8 to our text.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return FileNameFromUtf8(out);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    f.push_back(line.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  f.resize(std::max<size_t>(f.size(), 12));
  return f;
}

std::string Date(const std::string& created, bool withTime) {
  const std::time_t t = static_cast<std::time_t>(std::strtoll(created.c_str(), nullptr, 10));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, withTime ? "%Y/%m/%d %H:%M GMT" : "%Y/%m/%d", &tm);
  return buffer;
}

std::string Short(const std::string& keyId) { return keyId.size() > 8 ? keyId.substr(keyId.size() - 8) : keyId; }

std::vector<TKey> ListKeys(TGpg& gpg, bool secret, bool sigs, const std::vector<std::string>& search) {
  std::vector<std::string> args{"--with-colons", "--fixed-list-mode", "--with-fingerprint"};
  args.push_back(secret ? "--list-secret-keys" : (sigs ? "--list-sigs" : "--list-keys"));
  args.insert(args.end(), search.begin(), search.end());
  std::string listing;
  gpg.Run(args, &listing);
  std::vector<TKey> keys;
  std::istringstream in(listing);
  std::string line;
  bool inSub = false;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "pub" || f[0] == "sec") {
      keys.push_back({f[0], f[2], f[4], f[5], "", {}});
      inSub = false;
    } else if (keys.empty()) {
      continue;
    } else if (f[0] == "sub" || f[0] == "ssb") {
      inSub = true;
    } else if (f[0] == "fpr" && !inSub && keys.back().Fingerprint.empty()) {
      keys.back().Fingerprint = f[9];
    } else if (f[0] == "uid") {
      keys.back().Uids.push_back({Unescape(f[9]), {}});
    } else if (f[0] == "sig" && !inSub && !keys.back().Uids.empty()) {
      keys.back().Uids.back().Sigs.emplace_back(Short(f[4]), Unescape(f[9]));
    }
  }
  return keys;
}

void PrintKeys(const std::string& ring, const std::vector<TKey>& keys, bool sigs, bool fingerprints) {
  std::printf("Key ring: '%s'\n", ring.c_str());
  std::printf("Type bits/keyID    Date       User ID\n");
  for (const TKey& k : keys) {
    char head[64];
    std::snprintf(head, sizeof head, "%-3s %5s/%-8s %-10s ", k.Type.c_str(), k.Bits.c_str(),
                  Short(k.KeyId).c_str(), Date(k.Created, false).c_str());
    bool first = true;
    for (const TKey::TUid& u : k.Uids) {
      std::printf("%s%s\n", first ? head : std::string(30, ' ').c_str(), u.Text.c_str());
      first = false;
      if (fingerprints && k.Uids.size() && &u == &k.Uids.front()) {
        std::string grouped;
        for (size_t i = 0; i < k.Fingerprint.size(); i += 4) {
          if (i) grouped += i == 20 ? "  " : " ";
          grouped += k.Fingerprint.substr(i, 4);
        }
        std::printf("          Key fingerprint = %s\n", grouped.c_str());
      }
      if (sigs)
        for (const auto& [id, signer] : u.Sigs)
          std::printf("sig       %-8s             %s\n", id.c_str(),
                      signer.empty() ? "(Unknown signator, can't be checked)" : signer.c_str());
    }
    if (first) std::printf("%s\n", head);
  }
  std::printf("%zu matching key%s found.\n", keys.size(), keys.size() == 1 ? "" : "s");
}

// Puts the finished output in place through the one way to replace a
// file: the old output stays until the new one is whole, a link keeps
// naming it, a read-only one is refused.
bool Publish(const std::string& temp, const std::string& target) {
  if (!FileExists(temp)) return false;
  const bool written = WriteFileReplacing(target, ReadFile(temp)) == 0;
  DeleteFileAt(temp);
  return written;
}

bool ReadPassphrase(TGpg& gpg) {
  const std::string fd = Env("PGPPASSFD");
  if (fd.empty()) return false;
  std::string p = ReadInheritedDescriptor(std::atoi(fd.c_str()));
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
  gpg.Passphrase = p;
  gpg.HasPassphrase = true;
  return true;
}

// The keyring for a command naming `ring` ("" = none named); *secret when
// that ring is the secret one.
std::string KeyringFor(const std::string& ring, bool* secret) {
  const std::string pub = Env("QNPGP_PUBRING"), sec = Env("QNPGP_SECRING");
  *secret = SameFile(ring, sec);
  if (*secret || ring.empty()) return pub.empty() ? std::string() : FullPath(pub);
  return FullPath(ring);
}

int Usage() {
  std::fputs("usage: qnpgp -eatw|-esatw FILE ID [-u OWN] | -kv|-kvv RING | -kvc ID RING | -ka FILE RING |\n"
             "       -kxa ID FILE RING | -kr +force ID RING | -kg | -c FILE | FILE\n",
             stderr);
  return 2;
}

int Encrypt(TGpg& gpg, const std::vector<std::string>& a, bool sign) {
  // -eatw FILE ID [-u OWN]
  if (a.size() < 3) return Usage();
  bool secret = false;
  gpg.Keyring = KeyringFor("", &secret);
  const std::string file = a[1], target = file + ".asc", temp = file + ".asc.part";
  std::vector<std::string> args{"--yes", "--armor", "--textmode", "--encrypt", "--recipient", Search(a[2])};
  if (sign) {
    if (a.size() < 5 || a[3] != "-u") return Usage();
    if (!ReadPassphrase(gpg)) {
      std::fputs("qnpgp: signing needs the passphrase on PGPPASSFD\n", stderr);
      return 1;
    }
    args.insert(args.end(), {"--sign", "--local-user", Search(a[4])});
  }
  args.insert(args.end(), {"--output", ResolveFileName(temp), "--", ResolveFileName(file)});
  DeleteFileAt(temp);
  if (gpg.Run(args) != 0) {
    DeleteFileAt(temp);
    return 1;
  }
  if (!Publish(temp, target)) return 1;
  WipeFileContents(file, 7);
  return 0;
}

int Decrypt(TGpg& gpg, const std::string& file) {
  bool secret = false;
  gpg.Keyring = KeyringFor("", &secret);
  std::string input = file, output;
  if (FileExists(file + ".pgp")) {
    input = file + ".pgp";
    output = file;
  } else if (FileExists(file + ".asc")) {
    input = file + ".asc";
    output = file;
  } else {
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || file.find_first_of("/\\", dot) != std::string::npos) {
      std::fprintf(stderr, "qnpgp: cannot find %s.pgp\n", file.c_str());
      return 1;
    }
    output = file.substr(0, dot);
  }
  ReadPassphrase(gpg);
  const std::string temp = output + ".part";
  DeleteFileAt(temp);
  std::string status;
  const int rc = gpg.Run({"--yes", "--output", ResolveFileName(temp), "--decrypt", "--", ResolveFileName(input)},
                         &status);
  std::istringstream in(status);
  std::string line, verdict, made;
  bool bad = false, failed = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 9, "[GNUPG:] ") != 0) continue;
    std::istringstream words(line.substr(9));
    std::string word, keyId;
    words >> word;
    if (word == "GOODSIG" || word == "BADSIG") {
      words >> keyId;
      std::string uid;
      std::getline(words, uid);
      verdict = std::string(word == "GOODSIG" ? "Good" : "Bad") + " signature from user \"" +
                FileNameFromUtf8(Trimmed(uid)) + "\".";
      bad = bad || word == "BADSIG";
    } else if (word == "VALIDSIG") {
      std::string fpr, day, stamp;
      words >> fpr >> day >> stamp;
      made = "Signature made " + Date(stamp, true) + " using key ID " + Short(fpr);
    } else if (word == "ERRSIG") {
      std::string algo, hash, cls, stamp;
      words >> keyId >> algo >> hash >> cls >> stamp;
      made = "Signature made " + Date(stamp, true) + " using unknown key ID " + Short(keyId);
    } else if (word == "DECRYPTION_FAILED" || word == "NODATA" || word == "NO_SECKEY") {
      failed = true;
    }
  }
  // A bad signature is reported on a text that was read: the text is kept
  // with the verdict; any other failure keeps nothing.
  const bool kept = rc == 0 || (bad && !failed);
  if (!kept || !Publish(temp, output)) {
    if (FileExists(temp)) WipeFileContents(temp, 1);
    std::fputs("qnpgp: the message could not be decrypted\n", stderr);
    return 1;
  }
  if (!verdict.empty()) std::printf("%s\n", verdict.c_str());
  if (!made.empty()) std::printf("%s\n", made.c_str());
  return bad ? 1 : 0;
}

int Conventional(TGpg& gpg, const std::string& file) {
  if (!ReadPassphrase(gpg)) {
    std::fputs("qnpgp: conventional encryption needs the passphrase on PGPPASSFD\n", stderr);
    return 1;
  }
  const std::string target = file + ".pgp", temp = file + ".pgp.part";
  DeleteFileAt(temp);
  if (gpg.Run({"--yes", "--symmetric", "--output", ResolveFileName(temp), "--", ResolveFileName(file)}) != 0) {
    DeleteFileAt(temp);
    return 1;
  }
  return Publish(temp, target) ? 0 : 1;
}

// The first key's fingerprint matching id.
std::string FingerprintOf(TGpg& gpg, bool secret, const std::string& id) {
  const std::vector<TKey> keys = ListKeys(gpg, secret, false, {Search(id)});
  return keys.empty() ? std::string() : keys.front().Fingerprint;
}

int NewKeyPair(TGpg& gpg) {
  bool secret = false;
  gpg.Keyring = KeyringFor("", &secret);
  std::string uid, pass, again;
  std::fputs("User ID for your new key (Name <address>): ", stderr);
  if (!ReadConsoleLine(&uid, false) || Trimmed(uid).empty()) return 1;
  std::fputs("Passphrase: ", stderr);
  if (!ReadConsoleLine(&pass, true)) return 1;
  std::fputs("Passphrase again: ", stderr);
  if (!ReadConsoleLine(&again, true) || again != pass) {
    std::fputs("qnpgp: the passphrases differ\n", stderr);
    return 1;
  }
  gpg.Passphrase = pass;
  gpg.HasPassphrase = true;
  const int rc = gpg.Run({"--quick-generate-key", FileNameToUtf8(Trimmed(uid)), "future-default", "default", "never"});
  if (rc == 0) std::fputs("Key generation completed.\n", stderr);
  return rc == 0 ? 0 : 1;
}

int Main(int argc, char** argv) {
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(FileNameFromUtf8(argv[i]));
  if (a.empty()) return Usage();
  TGpg gpg;
  if (gpg.Scratch().empty()) {
    std::fputs("qnpgp: no private temporary folder\n", stderr);
    return 1;
  }
  const std::string& op = a[0];
  bool secret = false;
  if (op == "-eatw") return Encrypt(gpg, a, false);
  if (op == "-esatw") return Encrypt(gpg, a, true);
  if (op == "-kv" || op == "-kvv") {
    if (a.size() != 2) return Usage();
    gpg.Keyring = KeyringFor(a[1], &secret);
    const std::vector<TKey> keys = ListKeys(gpg, secret, op == "-kvv" && !secret, {});
    PrintKeys(a[1], keys, op == "-kvv" && !secret, false);
    return 0;
  }
  if (op == "-kvc") {
    if (a.size() != 3) return Usage();
    gpg.Keyring = KeyringFor(a[2], &secret);
    const std::vector<TKey> keys = ListKeys(gpg, secret, false, {Search(a[1])});
    if (keys.empty()) return 1;
    PrintKeys(a[2], keys, false, true);
    return 0;
  }
  if (op == "-ka") {
    if (a.size() != 3) return Usage();
    gpg.Keyring = KeyringFor(a[2], &secret);
    return gpg.Run({"--import", "--", ResolveFileName(a[1])}) == 0 ? 0 : 1;
  }
  if (op == "-kxa") {
    if (a.size() != 4) return Usage();
    gpg.Keyring = KeyringFor(a[3], &secret);
    const std::string fpr = FingerprintOf(gpg, secret, a[1]);
    if (fpr.empty()) {
      std::fprintf(stderr, "qnpgp: no key for \"%s\"\n", a[1].c_str());
      return 1;
    }
    const std::string temp = a[2] + ".part";
    DeleteFileAt(temp);
    if (gpg.Run({"--yes", "--armor", "--output", ResolveFileName(temp),
                 secret ? "--export-secret-keys" : "--export", fpr}) != 0) {
      DeleteFileAt(temp);
      return 1;
    }
    int64_t size = 0;
    if (GetFileSizeOf(temp, &size) != 0 || size == 0) {
      DeleteFileAt(temp);
      return 1;
    }
    return Publish(temp, a[2]) ? 0 : 1;
  }
  if (op == "-kr") {
    if (a.size() != 4 || a[1] != "+force") return Usage();
    gpg.Keyring = KeyringFor(a[3], &secret);
    const std::string fpr = FingerprintOf(gpg, secret, a[2]);
    if (fpr.empty()) {
      std::fprintf(stderr, "qnpgp: no key for \"%s\"\n", a[2].c_str());
      return 1;
    }
    return gpg.Run({"--yes", secret ? "--delete-secret-keys" : "--delete-keys", fpr}) == 0 ? 0 : 1;
  }
  if (op == "-kg") return a.size() == 1 ? NewKeyPair(gpg) : Usage();
  if (op == "-c") return a.size() == 2 ? Conventional(gpg, a[1]) : Usage();
  if (op[0] == '-') return Usage();
  return a.size() == 1 ? Decrypt(gpg, op) : Usage();
}

}  // namespace

int main(int argc, char** argv) {
  return RunTellingOutOfMemory("qnpgp", [&] { return Main(argc, argv); });
}
