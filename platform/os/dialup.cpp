/*
 * Lists the interface addresses and drives dial-up links through pppd's tools. Dial checks the
 * entry name, runs pon and records the entry; its one-based place in that list is the handle Poll
 * and HangUp look up. pppd runs on by itself, so progress is read from its pid file and the
 * interface list, not from a child process. A process-wide pointer lets a scope object put another
 * backend in place of the pppd one.
 */
#include "platform/os/dialup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/core/process.h"

namespace fs = std::filesystem;

namespace {

// Returns a reference to the pointer itself, so the scope class can replace it as well as read it.
TDialUpBackend*& Installed() {
  static TDialUpBackend* backend = nullptr;
  return backend;
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// An entry name is a file name of the peers folder; nothing else may reach
// pon's argument list.
bool ValidEntry(const std::string& entry) {
  // A leading '-' would be read as an option, and a leading '.' would let "." and ".." through. A
  // slash fails the test below, so a name cannot leave the folder.
  if (entry.empty() || entry[0] == '.' || entry[0] == '-') return false;
  return std::all_of(entry.begin(), entry.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// Our numbers for failures that pppd gives no exit status for.
constexpr int kNoSuchEntry = 1001;
constexpr int kCannotStart = 1002;
constexpr int kLinkEnded = 1003;

}  // namespace

std::vector<TInterfaceAddress> OsInterfaceAddresses() {
  std::vector<TInterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested first. One with two
    // IPv4 addresses yields two items.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    out.push_back({a->ifa_name, text});
  }
  freeifaddrs(list);
  return out;
}

bool TPppBackend::Present() {
  std::vector<std::string> names;
  // Entries answers 0 even without a peers folder, so the empty list is what tells that nothing
  // can be dialled.
  return Executable("/usr/sbin/pppd") && Entries(names) == 0 && !names.empty();
}

int TPppBackend::Entries(std::vector<std::string>& names) {
  names.clear();
  std::error_code ec;
  // With the error code a missing folder gives an empty loop instead of an exception.
  for (const auto& e : fs::directory_iterator(PeersDir, ec)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && ValidEntry(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return 0;
}

// The first line is the process id, the second the interface. A missing file or second line leaves
// the result empty.
std::string TPppBackend::LinkInterface(const std::string& entry) {
  std::ifstream in(RunDir + "/ppp-" + entry + ".pid");
  std::string pid, iface;
  std::getline(in, pid);
  std::getline(in, iface);
  return iface;
}

int TPppBackend::Links(std::vector<TDialUpLink>& links) {
  links.clear();
  std::vector<std::string> entries;
  Entries(entries);
  for (const TInterfaceAddress& a : Interfaces()) {
    if (a.Interface.rfind("ppp", 0) != 0 || a.Address.empty()) continue;
    // The interface name stands in as the entry until a pid file below names the real one.
    TDialUpLink link{a.Interface, a.Interface, a.Address};
    for (const std::string& e : entries)
      if (LinkInterface(e) == a.Interface) link.Entry = e;
    links.push_back(link);
  }
  return 0;
}

int TPppBackend::Dial(const std::string& entry, int64_t& handle) {
  // The name is checked before a path is built from it.
  if (!ValidEntry(entry) || !fs::exists(PeersDir + "/" + entry)) return kNoSuchEntry;
  int status = 0;
  // The linkname option makes pppd name its pid file after the entry, which is how Poll and
  // LinkInterface find it.
  if (RunProcessAndWait({"pon", entry, "linkname", entry}, "", &status) != 0) return kCannotStart;
  // pon hands over to pppd, which leaves at once with its status when the
  // options or the device fail, and goes on in the background otherwise.
  if (status != 0) return status;
  // Entries are never taken out again, so a handle keeps its meaning for the backend's life. The
  // first dial gets 1, so 0 is never a handle.
  dials_.push_back(entry);
  handle = static_cast<int64_t>(dials_.size());
  return 0;
}

void TPppBackend::Poll(int64_t handle, int& state, int& error) {
  error = 0;
  // Stays at dialling on each early return, so a caller must look at error to learn that the dial
  // is over.
  state = kDialDialing;
  if (handle < 1 || handle > static_cast<int64_t>(dials_.size())) {
    error = kLinkEnded;
    return;
  }
  const std::string& entry = dials_[static_cast<size_t>(handle - 1)];
  std::ifstream in(RunDir + "/ppp-" + entry + ".pid");
  std::string pid, iface;
  if (std::getline(in, pid)) {
    std::getline(in, iface);
    // A pid file whose process is gone is a link that ended.
    if (!pid.empty() && kill(std::stoi(pid), 0) != 0 && errno == ESRCH) {
      error = kLinkEnded;
      return;
    }
  }
  // No pid file yet, or no interface in it, means pppd is still working on the link.
  if (iface.empty()) return;
  // The interface name alone is not enough: the link counts as connected once that interface has
  // an address.
  for (const TInterfaceAddress& a : Interfaces())
    if (a.Interface == iface && !a.Address.empty()) state = kDialConnected;
}

int TPppBackend::HangUp(int64_t handle) {
  // An unknown handle has nothing to hang up, which counts as success.
  if (handle < 1 || handle > static_cast<int64_t>(dials_.size())) return 0;
  int status = 0;
  // Only a failure to run poff is reported; its exit status is not passed on.
  if (RunProcessAndWait({"poff", dials_[static_cast<size_t>(handle - 1)]}, "", &status) != 0) return kCannotStart;
  return 0;
}

std::string TPppBackend::ErrorText(int error) {
  // pppd's exit statuses (pppd(8)), and our own numbers above 1000.
  switch (error) {
    case 1: return "pppd: fatal error";
    case 2: return "pppd: error in the options";
    case 3: return "pppd: not allowed to run (not setuid root)";
    case 4: return "pppd: the kernel does not support PPP";
    case 5: return "pppd: ended by a signal";
    case 6: return "pppd: the serial port could not be locked";
    case 7: return "pppd: the serial port could not be opened";
    case 8: return "pppd: the connect script failed";
    case 9: return "pppd: the pty command could not be run";
    case 10: return "pppd: the PPP negotiation failed";
    case 11: return "pppd: the peer failed to authenticate itself";
    case 12: return "pppd: the link was idle too long";
    case 13: return "pppd: the connect time limit was reached";
    case 14: return "pppd: callback negotiated";
    case 15: return "pppd: the peer stopped answering";
    case 16: return "pppd: the modem hung up";
    case 17: return "pppd: the line is looped back";
    case 18: return "pppd: the init script failed";
    case 19: return "pppd: failed to authenticate to the peer";
    case kNoSuchEntry: return "No such dial-up entry";
    case kCannotStart: return "pon or poff could not be run";
    case kLinkEnded: return "The dial-up link ended";
    default: return "";
  }
}

TDialUpBackend& DialUpBackend() {
  // An installed backend wins; the pppd one is built on the first call that finds none.
  if (Installed()) return *Installed();
  static TPppBackend ppp;
  return ppp;
}

// Keeping the previous pointer lets scopes nest, provided they end in reverse order. The backend
// is not owned and must outlive the scope.
TDialUpBackendScope::TDialUpBackendScope(TDialUpBackend& backend) : previous_(Installed()) { Installed() = &backend; }
TDialUpBackendScope::~TDialUpBackendScope() { Installed() = previous_; }
