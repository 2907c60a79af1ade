// The system's tables of TCP connections and UDP listeners, read from
// /proc/net/tcp, tcp6, udp and udp6. Each line there reads
//   sl: LLLLLLLL:PPPP RRRRRRRR:QQQQ ST ...
// with the addresses as 32-bit words in hexadecimal, each word in the
// machine's byte order (one word for IPv4, four for IPv6), the ports and
// the state in hexadecimal.
#ifndef QN_PLATFORM_OS_NET_TABLES_H
#define QN_PLATFORM_OS_NET_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"

// A table that cannot be read, or a line cut short.
QN_DECLARE_EXCEPTION(ENetTableError, Exception);

struct TNetAddress {
  bool V6 = false;
  uint8_t Bytes[16] = {};  // network order; IPv4 in the first four
  // Dotted for IPv4 and for IPv6 addresses that carry one (::ffff:a.b.c.d);
  // the usual short form for other IPv6 addresses.
  std::string Text() const;
  bool IsZero() const;
};

struct TNetRow {
  bool Tcp = true;
  TNetAddress Local, Remote;
  int LocalPort = 0, RemotePort = 0;
  int KernelState = 0;  // the kernel's state number (TCP)
};

// The rows of one table's text. Raises ENetTableError "cut" for a line
// that ends early or does not parse.
std::vector<TNetRow> ParseNetTable(const std::string& text, bool tcp, bool v6);
// The text of /proc/net/<name>; raises ENetTableError when it cannot be
// read. A table the system lacks (no IPv6) reads as empty.
std::string ReadNetTable(const std::string& name);

// The official name of the host at the address, or "" when the lookup
// fails.
std::string ReverseLookup(const TNetAddress& address);

#endif  // QN_PLATFORM_OS_NET_TABLES_H
