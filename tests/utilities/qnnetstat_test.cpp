/*
 * Checks the connection list first on tables in the /proc/net format supplied by a reader
 * function, then on real sockets. Refresh reads a table by name, parses its rows and leaves them
 * sorted in Items; the tests compare those rows as text. The failure tests pin the exception types
 * and messages, the busy state around a refresh and the lock between threads. The last test opens
 * its own sockets and needs them open until both the list and ss have been read.
 */
#include "utilities/qnnetstat.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include "support.h"

namespace {

const char* kHead = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Puts a row into one line of text, so that a whole list can be compared at once and a mismatch
// shows its order too.
std::string Line(const TIpConnInfo& r) {
  return r.Protocol + " " + r.LocalAddressText() + ":" + std::to_string(r.LocalPort) + " " + r.RemoteAddressText() +
         ":" + std::to_string(r.ShownRemotePort()) + " " + r.StateText();
}

}  // namespace

TEST(ConnectionList, TablesInIndexOrderWithTheirStates) {
  std::map<std::string, std::string> tables = {
      {"tcp", std::string(kHead) +
                  "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1 1\n"
                  "   1: 0100007F:0050 0200007F:C350 01 00000000:00000000 00:00000000 00000000  1000 0 2 1\n"
                  "   2: 0100007F:0050 0200007F:C351 06 0 0 0 0 0 0\n"
                  "   3: 0100007F:0051 0200007F:C352 0C 0 0 0 0 0 0\n"
                  "   4: 0100007F:0052 0200007F:C353 07 0 0 0 0 0 0\n"
                  "   5: 0100007F:0053 0200007F:C354 0D 0 0 0 0 0 0\n"},
      {"tcp6", std::string(kHead) +
                   "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0 0 0\n"
                   "   1: 0000000000000000FFFF00000100007F:0017 0000000000000000FFFF00000200007F:1234 01 0 0 0\n"},
      {"udp", std::string(kHead) + "  10: 00000000:0044 00000000:0000 07 0 0 0\n"},
      {"udp6", ""}};
  TVexmorIpConnectionList list(nullptr, [&](const std::string& name) { return tables[name]; });
  list.Refresh();
  std::ostringstream out;
  for (int i = 0; i < list.Count(); ++i) out << Line(list.Items(i)) << "\n";
  EXPECT_EQ(out.str(),
            "TCP 127.0.0.1:80 127.0.0.2:50000 ESTABLISHED\n"
            "TCP 127.0.0.1:80 127.0.0.2:50001 TIME_WAIT\n"
            "TCP 127.0.0.1:81 127.0.0.2:50002 SYN_RECEIVED\n"
            "TCP 127.0.0.1:82 127.0.0.2:50003 CLOSED\n"
            "TCP 127.0.0.1:83 127.0.0.2:50004 UNKNOWN\n"
            "TCP 127.0.0.1:8080 0.0.0.0:0 LISTEN\n"
            "TCP ::1:22 :::0 LISTEN\n"
            "TCP 127.0.0.1:23 127.0.0.2:4660 ESTABLISHED\n"
            "UDP 0.0.0.0:68 0.0.0.0:0 LISTEN\n");
  EXPECT_EQ(list.RemoteHostName(list.Items(8)), "INADDR_ANY");

  // A refresh replaces the earlier nine rows, so only the single udp row remains.
  list.Protocols = TIpProtocols{udp_ip};
  list.Refresh();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).Protocol, "UDP");
}

TEST(ConnectionList, BadTablesKeepTheTextsOfTheList) {
  std::string tcp = std::string(kHead) + "   0: 0100007F:1F90 0000\n";
  TVexmorIpConnectionList cut(nullptr, [&](const std::string& name) { return name == "tcp" ? tcp : ""; });
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          cut.Refresh();
        } catch (const EConnListRefreshError& e) {
          EXPECT_STREQ(e.what(), "Unexpected end of query results encountered.");
          throw;
        }
      },
      EConnListRefreshError);
  // A failed refresh must also leave the busy state, or later ones would be refused.
  EXPECT_FALSE(cut.Busy());
  // The return type is spelled out because a body that only throws would be deduced as void.
  TVexmorIpConnectionList unreadable(nullptr, [](const std::string&) -> std::string { throw ENetTableError("denied"); });
  try {
    unreadable.Refresh();
    FAIL();
  } catch (const EConnListRefreshError& e) {
    EXPECT_STREQ(e.what(), "SNMP query failed.");
  }
}

TEST(ConnectionList, RefreshingAgainWhileBusyOrLockedIsRefused) {
  TVexmorIpConnectionList list(nullptr, [](const std::string&) { return std::string(); });
  std::vector<bool> changes;
  std::string inner;
  list.OnStatusChange = [&](TObject*) {
    changes.push_back(list.Busy());
    // Tries a nested refresh from inside the handler, once. The refused call must not raise a
    // status change of its own, which is why changes ends as just true, false.
    if (list.Busy() && inner.empty()) {
      try {
        list.Refresh();
      } catch (const EConnListError& e) {
        inner = e.what();
      }
    }
  };
  list.Refresh();
  EXPECT_EQ(inner, "Requested operation is not supported in the current state.");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // Cleared so that the refresh on the other thread does not run a handler that writes to this
  // test's variables.
  list.OnStatusChange = nullptr;
  // Held by another thread: the lock error after a short wait.
  list.Lock();
  std::string error;
  // The error is caught inside the thread, since an exception leaving a thread function ends the
  // program.
  std::thread other([&] {
    try {
      list.Refresh();
    } catch (const EConnListLockError& e) {
      error = e.what();
    }
  });
  // Joining before Unlock keeps the lock held for the whole attempt, and makes error ready to
  // read.
  other.join();
  list.Unlock();
  EXPECT_EQ(error, "Connection list lock failure");
}

// Sockets of the test's own against what ss lists.
TEST(ConnectionList, TheTestsSocketsAgreeWithSs) {
  if (Shell("command -v ss").empty()) GTEST_SKIP() << "ss (iproute2) is not installed";
  auto listener = [](int family, const char* address) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    // Zeroed storage leaves the port at 0, so bind lets the system pick a free one and portOf
    // reads it back.
    sockaddr_storage s {};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    return fd;
  };
  auto portOf = [](int fd) {
    sockaddr_storage s {};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    return ntohs(s.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&s)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  };
  int l4 = listener(AF_INET, "127.0.0.1");
  ASSERT_GE(l4, 0);
  int l6 = listener(AF_INET6, "::1");
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(portOf(l4)));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The listener's backlog completes the connection, so one thread can connect first and accept
  // afterwards.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int server = ::accept(l4, nullptr, nullptr);
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in u {};
  u.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &u.sin_addr);
  ::bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u);

  // Other programs' sockets may share a port number on another address (a connection in
  // TIME-WAIT on 127.0.0.1 beside our listener on ::1), so the test's own are told by
  // protocol, address and port together.
  std::set<std::string> mine = {"TCP 127.0.0.1:" + std::to_string(portOf(l4)),
                                "TCP 127.0.0.1:" + std::to_string(portOf(client)),
                                "UDP 127.0.0.1:" + std::to_string(portOf(udp))};
  if (l6 >= 0) mine.insert("TCP ::1:" + std::to_string(portOf(l6)));
  TVexmorIpConnectionList list(nullptr);
  list.Refresh();
  std::string ss = Shell("ss -tanu");
  std::set<std::string> ours, theirs;
  for (int i = 0; i < list.Count(); ++i) {
    const TIpConnInfo& r = list.Items(i);
    std::string socket = r.Protocol + " " + r.LocalAddressText() + ":" + std::to_string(r.LocalPort);
    if (!mine.count(socket)) continue;
    ours.insert(socket + " " + (r.State == 2 ? std::string("LISTEN") : r.StateText()));
  }
  std::istringstream lines(ss);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string proto, state, recv, send, local;
    // Short lines are skipped here, and the heading falls out below because its fifth word,
    // "Local", has no colon.
    if (!(in >> proto >> state >> recv >> send >> local)) continue;
    // The last colon splits off the port, as IPv6 addresses hold colons themselves: [::1]:80 gives
    // ::1 once the brackets are cut.
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    std::string address = local.substr(0, colon);
    if (address.front() == '[') address = address.substr(1, address.size() - 2);
    std::string socket = (proto == "tcp" ? "TCP " : "UDP ") + address + local.substr(colon);
    if (!mine.count(socket)) continue;
    // For an unconnected UDP socket ss says UNCONN where the list says LISTEN.
    std::string mapped = state == "ESTAB" ? "ESTABLISHED" : state == "UNCONN" ? "LISTEN" : state;
    std::replace(mapped.begin(), mapped.end(), '-', '_');  // ss writes TIME-WAIT, we TIME_WAIT
    theirs.insert(socket + " " + mapped);
  }
  EXPECT_EQ(ours, theirs);
  // Listener, accepted socket, client and UDP make four, with ::1 a fifth where IPv6 works. The
  // minimum also stops two empty sets from passing as equal.
  EXPECT_GE(ours.size(), 4u);
  for (int fd : {l4, l6, client, server, udp})
    if (fd >= 0) ::close(fd);
}
