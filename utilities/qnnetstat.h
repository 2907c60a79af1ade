// The list of the computer's TCP connections and UDP listeners: one row
// each, TCP rows first, each table in the order of its index (local
// address and port, then remote address and port), IPv4 before IPv6; the
// TCP states are those of RFC 1213.
#ifndef QN_UTILITIES_QNNETSTAT_H
#define QN_UTILITIES_QNNETSTAT_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/os/net_tables.h"

QN_DECLARE_EXCEPTION(EConnListError, Exception);
QN_DECLARE_EXCEPTION(EConnListLockError, EConnListError);
QN_DECLARE_EXCEPTION(EConnListUnlockError, EConnListError);
QN_DECLARE_EXCEPTION(EConnListRefreshError, EConnListError);

// The RFC 1213 state of a kernel TCP state number; 0 when it has none.
int Rfc1213State(int kernelState);
// "CLOSED" .. "TCB_DISCARD" for 1..12, else "UNKNOWN".
std::string TcpStateText(int state);

class TIpConnInfo {
 public:
  explicit TIpConnInfo(const std::string& protocol) : Protocol(protocol) {}
  std::string Protocol;  // "TCP" or "UDP"
  TNetAddress LocalAddress, RemoteAddress;
  int LocalPort = 0, RemotePort = 0;
  int State = 2;  // listen, which UDP rows keep
  std::string LocalAddressText() const { return LocalAddress.Text(); }
  std::string RemoteAddressText() const { return RemoteAddress.Text(); }
  // 0 while listening.
  int ShownRemotePort() const { return State == 2 ? 0 : RemotePort; }
  std::string StateText() const { return TcpStateText(State); }
};

enum TIpProtocol { udp_ip, tcp_ip };
using TIpProtocols = TSet<TIpProtocol>;

class TVexmorIpConnectionList : public TComponent {
 public:
  // Where the tables come from: /proc/net by default; tests give text.
  using TTableSource = std::function<std::string(const std::string& name)>;
  explicit TVexmorIpConnectionList(TComponent* owner, TTableSource source = ReadNetTable);
  ~TVexmorIpConnectionList() override;
  std::string ClassName() const override { return "TVexmorIpConnectionList"; }

  int Count() const { return static_cast<int>(rows_.size()); }
  TIpConnInfo& Items(int index);
  void Clear() { rows_.clear(); }
  bool Busy() const { return busy_; }
  TIpProtocols Protocols{udp_ip, tcp_ip};
  TNotifyEvent OnStatusChange;

  // Waits at most 100 ms for the refresh lock (the holder may take it
  // again). Raises EConnListLockError when it does not get it.
  void Lock();
  void Unlock();
  // Rebuilds the rows. Raises EConnListError while a refresh runs, and
  // EConnListRefreshError when a table cannot be read or has a cut line.
  void Refresh();
  // The official name of a row's remote host; "Unknown" when the lookup
  // fails, "INADDR_ANY" for the zero address. One lookup per address.
  std::string RemoteHostName(const TIpConnInfo& row);

 protected:
  virtual void DoStatusChange();
  virtual void SetBusy(bool value);

 private:
  void RefreshTable(const char* name, bool tcp, bool v6);
  TTableSource source_;
  std::vector<std::unique_ptr<TIpConnInfo>> rows_;
  bool busy_ = false;
  std::recursive_timed_mutex lock_;
  std::map<std::string, std::string> names_;
};

#endif  // QN_UTILITIES_QNNETSTAT_H
