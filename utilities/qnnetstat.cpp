/*
 * Builds a sorted snapshot of TCP and UDP endpoints from the kernel's network tables and names
 * their states and remote hosts. Refresh takes the lock, marks the list busy, empties it and has
 * RefreshTable append up to four tables in turn, so the order of those calls is the order of the
 * list. Emptying destroys the former rows, so references from Items do not outlive it. Looked-up
 * host names are kept apart from the rows and survive a refresh.
 */
#include "utilities/qnnetstat.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr const char* kStates[] = {"CLOSED",     "LISTEN",     "SYN_SENT", "SYN_RECEIVED",
                                   "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSE_WAIT",
                                   "LAST_ACK",   "CLOSING",    "TIME_WAIT", "TCB_DISCARD"};

// The table's index order: addresses compare as their bytes in network
// order, then the ports.
bool IndexLess(const TIpConnInfo& a, const TIpConnInfo& b) {
  const size_t n = a.LocalAddress.V6 ? 16 : 4;
  if (int c = std::memcmp(a.LocalAddress.Bytes, b.LocalAddress.Bytes, n)) return c < 0;
  if (a.LocalPort != b.LocalPort) return a.LocalPort < b.LocalPort;
  if (int c = std::memcmp(a.RemoteAddress.Bytes, b.RemoteAddress.Bytes, n)) return c < 0;
  return a.RemotePort < b.RemotePort;
}

}  // namespace

// Kernel numbers follow another order than the RFC's: 10 becomes 2, which TcpStateText shows as
// "LISTEN". Both kernel SYN_RECV states share 4.
int Rfc1213State(int kernel) {
  switch (kernel) {
    case 1: return 5;    // ESTABLISHED
    case 2: return 3;    // SYN_SENT
    case 3: return 4;    // SYN_RECV
    case 4: return 6;    // FIN_WAIT1
    case 5: return 7;    // FIN_WAIT2
    case 6: return 11;   // TIME_WAIT
    case 7: return 1;    // CLOSE
    case 8: return 8;    // CLOSE_WAIT
    case 9: return 9;    // LAST_ACK
    case 10: return 2;   // LISTEN
    case 11: return 10;  // CLOSING
    case 12: return 4;   // NEW_SYN_RECV
    default: return 0;
  }
}

std::string TcpStateText(int state) { return state >= 1 && state <= 12 ? kStates[state - 1] : "UNKNOWN"; }

TVexmorIpConnectionList::TVexmorIpConnectionList(TComponent* owner, TTableSource source)
    : TComponent(owner), source_(std::move(source)) {}

TVexmorIpConnectionList::~TVexmorIpConnectionList() = default;

TIpConnInfo& TVexmorIpConnectionList::Items(int index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *rows_[static_cast<size_t>(index)];
}

void TVexmorIpConnectionList::DoStatusChange() {
  if (OnStatusChange) OnStatusChange(this);
}

void TVexmorIpConnectionList::SetBusy(bool value) {
  if (busy_ == value) return;
  busy_ = value;
  DoStatusChange();
}

void TVexmorIpConnectionList::Lock() {
  if (!lock_.try_lock_for(std::chrono::milliseconds(100))) throw EConnListLockError("Connection list lock failure");
}

void TVexmorIpConnectionList::Unlock() { lock_.unlock(); }

void TVexmorIpConnectionList::RefreshTable(const char* name, bool tcp, bool v6) {
  std::vector<TNetRow> rows;
  try {
    rows = ParseNetTable(source_(name), tcp, v6);
  } catch (const ENetTableError& e) {
    throw EConnListRefreshError(std::string(e.what()) == "cut" ? "Unexpected end of query results encountered."
                                                               : "SNMP query failed.");
  }
  std::vector<std::unique_ptr<TIpConnInfo>> table;
  for (const TNetRow& r : rows) {
    auto row = std::make_unique<TIpConnInfo>(tcp ? "TCP" : "UDP");
    row->LocalAddress = r.Local;
    row->LocalPort = r.LocalPort;
    if (tcp) {
      row->RemoteAddress = r.Remote;
      row->RemotePort = r.RemotePort;
      row->State = Rfc1213State(r.KernelState);
    } else {
      row->RemoteAddress.V6 = v6;  // the zero address of the row's family
    }
    table.push_back(std::move(row));
  }
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return IndexLess(*a, *b); });
  // Rows join the list only once the whole table has parsed, so a table that fails adds none; rows
  // of earlier tables stay.
  for (auto& row : table) rows_.push_back(std::move(row));
}

void TVexmorIpConnectionList::Refresh() {
  Lock();
  // The lock is recursive, so a status handler that calls Refresh on the same thread gets through
  // it; busy_ is what turns that call away.
  if (busy_) {
    Unlock();
    throw EConnListError("Requested operation is not supported in the current state.");
  }
  try {
    SetBusy(true);
    Clear();
    if (Protocols.Contains(tcp_ip)) {
      RefreshTable("tcp", true, false);
      RefreshTable("tcp6", true, true);
    }
    if (Protocols.Contains(udp_ip)) {
      RefreshTable("udp", false, false);
      RefreshTable("udp6", false, true);
    }
  } catch (...) {
    // Gives up this call's hold on the lock before the status handler hears that the refresh has
    // ended.
    Unlock();
    SetBusy(false);
    throw;
  }
  Unlock();
  SetBusy(false);
}

std::string TVexmorIpConnectionList::RemoteHostName(const TIpConnInfo& row) {
  // The "4" or "6" in front keeps the two families' addresses apart. A failed lookup is cached
  // too, as an empty name, and is not tried again.
  const std::string key = std::string(row.RemoteAddress.V6 ? "6" : "4") + row.RemoteAddressText();
  auto found = names_.find(key);
  if (found == names_.end()) found = names_.emplace(key, ReverseLookup(row.RemoteAddress)).first;
  if (!found->second.empty()) return found->second;
  return row.RemoteAddress.IsZero() ? "INADDR_ANY" : "Unknown";
}
