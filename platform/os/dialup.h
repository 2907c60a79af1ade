// The system's dial-up service as the dial-up component sees it: named
// entries, the links that are up, dialling an entry and hanging it up.
//
// The real backend drives pppd: the entries are the files of the peers
// folder (/etc/ppp/peers); dialling runs "pon ENTRY linkname ENTRY" (no
// shell), after which pppd keeps RunDir/ppp-ENTRY.pid (its process id, and
// the interface name once the link is up); a link is up when its ppp
// interface has an IPv4 address; hanging up runs "poff ENTRY". Without pppd
// or without entries the service is absent. Dial passwords are pppd's
// (its secrets files): nothing here stores one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Dial states the component knows by number.
enum : int { kDialOpenPort = 0, kDialDialing = 2, kDialConnected = 8192 };

struct TDialUpLink {
  std::string Entry;      // the entry that made it (the interface name when unknown)
  std::string Interface;  // "ppp0"
  std::string Address;    // dotted IPv4 address
};

class TDialUpBackend {
 public:
  virtual ~TDialUpBackend() = default;
  // False: no dial-up service on this system.
  virtual bool Present() = 0;
  // 0, or an error number for ErrorText.
  virtual int Entries(std::vector<std::string>& names) = 0;
  virtual int Links(std::vector<TDialUpLink>& links) = 0;
  // Starts dialling; handle names the dial for Poll and HangUp.
  virtual int Dial(const std::string& entry, int64_t& handle) = 0;
  // The dial's state now (kDial...), and a non-zero error once it failed or
  // the line dropped.
  virtual void Poll(int64_t handle, int& state, int& error) = 0;
  virtual int HangUp(int64_t handle) = 0;
  // The text of an error number; empty when it has none.
  virtual std::string ErrorText(int error) = 0;
};

// An address of a network interface.
struct TInterfaceAddress {
  std::string Interface;
  std::string Address;
};
// The IPv4 addresses of the interfaces that are up.
std::vector<TInterfaceAddress> OsInterfaceAddresses();

class TPppBackend : public TDialUpBackend {
 public:
  std::string PeersDir = "/etc/ppp/peers";
  std::string RunDir = "/run";
  // The interface list; tests replace it.
  std::function<std::vector<TInterfaceAddress>()> Interfaces = OsInterfaceAddresses;

  bool Present() override;
  int Entries(std::vector<std::string>& names) override;
  int Links(std::vector<TDialUpLink>& links) override;
  int Dial(const std::string& entry, int64_t& handle) override;
  void Poll(int64_t handle, int& state, int& error) override;
  int HangUp(int64_t handle) override;
  std::string ErrorText(int error) override;

 private:
  // The interface pppd wrote for a link name, or "".
  std::string LinkInterface(const std::string& entry);
  std::vector<std::string> dials_;  // handle - 1 names the entry
};

// The backend in use: the pppd one unless a test installed another.
TDialUpBackend& DialUpBackend();
class TDialUpBackendScope {
 public:
  explicit TDialUpBackendScope(TDialUpBackend& backend);
  ~TDialUpBackendScope();
  TDialUpBackendScope(const TDialUpBackendScope&) = delete;
  TDialUpBackendScope& operator=(const TDialUpBackendScope&) = delete;

 private:
  TDialUpBackend* previous_;
};
