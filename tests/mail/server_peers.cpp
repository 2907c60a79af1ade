/*
 * Each Start here checks that its program is installed, prepares a scratch folder, picks a port
 * and hands the command line, an output file and that port to process_. A failed check or launch
 * puts the reason in WhyNot and returns false. Tests and servers then exchange mail and pages as
 * plain files in that folder, which the byte and listing helpers read and write. Start has to
 * succeed before the port or the folder's contents mean anything.
 */
#include "server_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TScratchDir::TScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "qnpeerXXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. If
  // it fails, path_ stays empty and the destructor removes nothing.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TScratchDir::~TScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder that cannot be opened gives an empty list, because the error goes to ec instead of
// being thrown.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }
}  // namespace

// --- dovecot -----------------------------------------------------------------

namespace {
// The mail belongs to an unprivileged user when the tests run as root:
// dovecot refuses to serve mail as uid 0.
constexpr uid_t kMailUid = 65534;
constexpr gid_t kMailGid = 65534;
}  // namespace

bool TDovecot::Start() {
  const std::string exe = "/usr/sbin/dovecot";
  if (!Executable(exe)) {
    WhyNot = "dovecot is not installed (packages dovecot-core, dovecot-pop3d)";
    return false;
  }
  if (!fs::exists("/usr/lib/dovecot/pop3")) {
    WhyNot = "dovecot's POP3 server is not installed (package dovecot-pop3d)";
    return false;
  }
  const std::string d = dir_.Path();
  // mkdtemp creates the folder with mode 0700. When root runs the tests, the mail user could not
  // enter it without this.
  chmod(d.c_str(), 0755);
  for (const char* sub : {"/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp", "/run", "/state"})
    fs::create_directories(d + sub);
  port_ = FreeLoopbackPort();
  // Root hands the mail to the fixed unprivileged ids; any other user keeps their own, since only
  // root can switch. The same choice drives the chroot, user and chown steps below.
  bool root = geteuid() == 0;
  uid_t uid = root ? kMailUid : geteuid();
  gid_t gid = root ? kMailGid : getegid();
  std::ostringstream c;
  c << "protocols = pop3\nlisten = 127.0.0.1\n"
    << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\n"
    << "log_path = " << d << "/dovecot.log\ninfo_log_path = " << d << "/dovecot.log\n"
    << "ssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain\nauth_failure_delay = 0\n"
    << "first_valid_uid = 1\nfirst_valid_gid = 1\n"
    << "mail_location = maildir:" << d << "/Maildir\n"
    << "service pop3-login {\n  inet_listener pop3 {\n    port = " << port_ << "\n  }\n";
  // The pop3-login block is still open here, so this setting lands inside it; the next string
  // closes it. An empty chroot is needed because only root may call chroot.
  if (!root) c << "  chroot =\n";
  // Port 0 turns a listener off, which leaves plain POP3 on the chosen port as the one mail
  // listener.
  c << "}\nservice imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
    << "service pop3-login {\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
  if (!root) {
    // Without root, dovecot cannot switch to its usual service accounts, so both defaults name the
    // current user.
    const passwd* pw = getpwuid(geteuid());
    std::string me = pw ? pw->pw_name : "nobody";
    c << "default_login_user = " << me << "\ndefault_internal_user = " << me << "\n"
      << "service anvil {\n  chroot =\n}\n";
  }
  // The password file decides who may log in, while the static userdb gives every login the same
  // uid, gid and home.
  c << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/passwd\n}\n"
    << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "\n}\n";
  WriteBytes(d + "/dovecot.conf", c.str());
  WriteBytes(d + "/passwd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  // The folders were just created by root, and dovecot, acting as the mail user, must be able to
  // move and delete files in them.
  if (root) {
    for (const char* sub : {"/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"})
      if (chown((d + sub).c_str(), uid, gid) != 0) {
        WhyNot = "cannot give the maildir to the mail user";
        return false;
      }
  }
  // -F keeps dovecot in the foreground, so the started process remains the server itself and can
  // be stopped by its id.
  if (!process_.Start({exe, "-F", "-c", d + "/dovecot.conf"}, d + "/output.log", port_)) {
    WhyNot = "dovecot did not start: " + Log();
    return false;
  }
  return true;
}

// Joins dovecot's own log with the output file given to process_.Start, which can hold errors from
// before the configured log was in use.
std::string TDovecot::Log() const {
  return ReadBytes(dir_.Path() + "/dovecot.log") + ReadBytes(dir_.Path() + "/output.log");
}

void TDovecot::PutMail(const std::string& name, const std::string& bytes) {
  std::string path = dir_.Path() + "/Maildir/new/" + name;
  WriteBytes(path, bytes);
  // Only root needs to change the owner; otherwise the file already belongs to the uid the server
  // uses.
  if (geteuid() == 0 && chown(path.c_str(), kMailUid, kMailGid) != 0) return;
}

std::vector<std::string> TDovecot::Mails() const {
  // Names are paired with contents so that both folders sort as one list: "a" in cur comes before
  // "b" in new, although new is read first.
  std::vector<std::pair<std::string, std::string>> named;
  for (const char* sub : {"/Maildir/new/", "/Maildir/cur/"})
    for (const std::string& n : FilesIn(dir_.Path() + sub)) named.emplace_back(n, ReadBytes(dir_.Path() + sub + n));
  std::sort(named.begin(), named.end());
  std::vector<std::string> out;
  for (auto& [n, bytes] : named) out.push_back(bytes);
  return out;
}

// Matches by prefix, because a maildir server may add flags to the name: "m1" also finds "m1:2,S"
// in cur. It would remove "m10" as well, so test names should not begin with one another.
void TDovecot::RemoveMail(const std::string& name) {
  for (const char* sub : {"/Maildir/new/", "/Maildir/cur/"})
    for (const std::string& n : FilesIn(dir_.Path() + sub))
      if (n.rfind(name, 0) == 0) fs::remove(dir_.Path() + sub + n);
}

// --- aiosmtpd ----------------------------------------------------------------

bool TSmtpSink::Start(const std::string& script) {
  if (!Executable("/usr/bin/python3")) {
    WhyNot = "/usr/bin/python3 is not installed";
    return false;
  }
  // Importing the module in a separate interpreter tests for it without starting a server; a
  // nonzero exit status counts as not installed.
  int rc = std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1");
  if (rc != 0) {
    WhyNot = "aiosmtpd is not installed for /usr/bin/python3 (package python3-aiosmtpd)";
    return false;
  }
  port_ = FreeLoopbackPort();
  const std::string log = dir_.Path() + "/sink.log";
  // The script gets the port and the folder as its two arguments, and Messages later reads its
  // results from that folder.
  if (!process_.Start({"/usr/bin/python3", script, std::to_string(port_), dir_.Path()}, log, port_)) {
    WhyNot = "aiosmtpd did not start: " + ReadBytes(log);
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> TSmtpSink::Messages() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Counts up from 1 and stops at the first number without an .env file, so messages come back in
  // numeric order and a gap would end the list.
  for (int n = 1;; ++n) {
    std::string base = dir_.Path() + "/" + std::to_string(n);
    if (!fs::exists(base + ".env")) break;
    out.emplace_back(ReadBytes(base + ".env"), ReadBytes(base + ".eml"));
  }
  return out;
}

// --- nginx -------------------------------------------------------------------

bool TNginx::Start() {
  const std::string exe = "/usr/sbin/nginx";
  if (!Executable(exe)) {
    WhyNot = "nginx is not installed (package nginx-light)";
    return false;
  }
  const std::string d = dir_.Path();
  // Opens the 0700 scratch folder to other users for reading and entering.
  chmod(d.c_str(), 0755);
  fs::create_directories(d + "/html");
  fs::create_directories(d + "/logs");
  fs::create_directories(d + "/tmp");
  port_ = FreeLoopbackPort();
  std::ostringstream c;
  // The pid, log and temporary paths all point into the scratch folder, so nginx needs no write
  // access to system directories. As root, the user line keeps the workers from switching to
  // another account. Requests under /moved/ get a redirect to the root page.
  c << "worker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log;\n"
    << (geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
    << "http {\n  access_log " << d << "/logs/access.log;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << d << "/html;\n"
    << "    location /moved/ { return 301 /; }\n  }\n}\n";
  WriteBytes(d + "/nginx.conf", c.str());
  // "daemon off;" keeps nginx in the foreground, so process_ holds the server's own process and
  // not a launcher that exits.
  if (!process_.Start({exe, "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"}, d + "/output.log", port_)) {
    // Errors can land in either file, depending on whether nginx had opened its configured log
    // yet.
    WhyNot = "nginx did not start: " + ReadBytes(d + "/output.log") + ReadBytes(d + "/logs/error.log");
    return false;
  }
  return true;
}
