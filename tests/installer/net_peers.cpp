/*
 * Starts throwaway HTTP and FTP servers on the loopback address, each with its files, settings and
 * logs in a temporary folder that is deleted afterwards. A Start method first checks that the
 * needed program exists, then picks a free port, writes any configuration or script and launches
 * the process with that port. On failure it returns false and leaves the reason in WhyNot, with
 * the server's own output where it was launched. The port is stored before the launch, because
 * configuration and command line are built from it.
 */
#include "net_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kPython[] = "/usr/bin/python3";

// Tries the import in a real interpreter and takes exit status 0 as yes. The name goes into a
// shell command as it stands, so it must be a plain module name.
bool PythonHas(const std::string& module) {
  std::string cmd = std::string(kPython) + " -c 'import " + module + "' 2>/dev/null";
  return access(kPython, X_OK) == 0 && std::system(cmd.c_str()) == 0;
}

}  // namespace

TPeerFolder::TPeerFolder() {
  std::string pattern = (fs::temp_directory_path() / "qnnetXXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
  // mkdtemp creates the folder for its owner alone. 0755 also lets a server process under another
  // account enter it.
  chmod(path_.c_str(), 0755);
  fs::create_directories(path_ + "/root");
}

TPeerFolder::~TPeerFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

// Replaces existing content and creates missing parent folders. The stream is closed on return, so
// a server can read the file right away.
void PutFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives an empty string, so the Start methods can append logs that
// may not exist.
std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TNginxPeer::Start() {
  const std::string exe = "/usr/sbin/nginx";
  if (access(exe.c_str(), X_OK) != 0) {
    WhyNot = "nginx is not installed (package nginx-light)";
    return false;
  }
  const std::string d = dir_.Path();
  fs::create_directories(d + "/logs");
  fs::create_directories(d + "/tmp");
  port_ = FreeLoopbackPort();
  std::ostringstream c;
  // The temp paths are set because the built-in ones may lie where an ordinary user cannot write.
  // As root, nginx would switch its workers to another account, so the user line is added only
  // then.
  c << "worker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log;\n"
    << (geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
    << "http {\n  access_log " << d << "/logs/access.log;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << d << "/root;\n  }\n}\n";
  PutFile(d + "/nginx.conf", c.str());
  // Without "daemon off;" nginx would detach into the background and process_ would lose hold of
  // the server.
  if (!process_.Start({exe, "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"}, d + "/output.log", port_)) {
    WhyNot = "nginx did not start: " + GetFile(d + "/output.log") + GetFile(d + "/logs/error.log");
    return false;
  }
  return true;
}

bool TFtpPeer::Start() {
  if (!PythonHas("pyftpdlib")) {
    WhyNot = "pyftpdlib is not installed (package python3-pyftpdlib)";
    return false;
  }
  const std::string d = dir_.Path();
  port_ = FreeLoopbackPort();
  std::ostringstream s;
  // The script takes root folder, port, user and password as arguments 1 to 4, in that order. The
  // permissions elr allow changing directory, listing and reading only. The short
  // auth_failed_timeout keeps the wrong password case quick.
  s << "import sys\n"
    << "from pyftpdlib.authorizers import DummyAuthorizer\n"
    << "from pyftpdlib.handlers import FTPHandler\n"
    << "from pyftpdlib.servers import FTPServer\n"
    << "a = DummyAuthorizer()\n"
    << "a.add_anonymous(sys.argv[1])\n"
    << "a.add_user(sys.argv[3], sys.argv[4], sys.argv[1], perm='elr')\n"
    << "class H(FTPHandler):\n    authorizer = a\n    permit_foreign_addresses = False\n"
    << "    auth_failed_timeout = 0.1\n"
    << "FTPServer(('127.0.0.1', int(sys.argv[2])), H).serve_forever()\n";
  PutFile(d + "/ftp_server.py", s.str());
  // -u turns off Python's output buffering, so an error text is in the log by the time it is read.
  if (!process_.Start({kPython, "-u", d + "/ftp_server.py", Root(), std::to_string(port_), kUser, kPassword},
                      d + "/output.log", port_)) {
    WhyNot = "pyftpdlib did not start: " + GetFile(d + "/output.log");
    return false;
  }
  return true;
}

bool TBadHttpPeer::Start(const std::string& script) {
  if (access(kPython, X_OK) != 0) {
    WhyNot = "python3 is not installed";
    return false;
  }
  const std::string d = dir_.Path();
  port_ = FreeLoopbackPort();
  // The script gets only the port and no folder, so a test cannot place files for it with PutFile.
  if (!process_.Start({kPython, "-u", script, std::to_string(port_)}, d + "/output.log", port_)) {
    WhyNot = "the test's HTTP handler did not start: " + GetFile(d + "/output.log");
    return false;
  }
  return true;
}
