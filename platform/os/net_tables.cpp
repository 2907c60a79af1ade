/*
 * Turns the kernel's socket tables under /proc/net into rows of addresses, ports and states, and
 * finds host names for addresses. ReadNetTable fetches a table's text whole and ParseNetTable
 * splits it, handing both endpoint fields of a row to ParseEndpoint. Address bytes are held in
 * network order, which lets Text print them and ReverseLookup copy them into a socket address
 * unchanged. A malformed row throws ENetTableError, so a caller gets the complete list or none.
 */
#include "platform/os/net_tables.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool ParseHexWord(const std::string& text, size_t at, uint32_t& word) {
  if (at + 8 > text.size()) return false;
  word = 0;
  for (size_t i = at; i < at + 8; ++i) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    word = word << 4 | static_cast<uint32_t>(v);
  }
  return true;
}

// "AAAAAAAA:PPPP" (or 32 hex digits for IPv6).
bool ParseEndpoint(const std::string& field, bool v6, TNetAddress& address, int& port) {
  const size_t words = v6 ? 4 : 1;
  // The exact length is 13 characters for IPv4 and 37 for IPv6; the last five are the colon and
  // four port digits, which keeps the port within 65535.
  if (field.size() != words * 8 + 5 || field[words * 8] != ':') return false;
  address.V6 = v6;
  for (size_t w = 0; w < words; ++w) {
    uint32_t word;
    if (!ParseHexWord(field, w * 8, word)) return false;
    // The kernel prints an address word as a native integer, so storing it natively restores
    // network order: on a little-endian machine "0100007F" becomes the bytes 7F 00 00 01,
    // 127.0.0.1.
    std::memcpy(address.Bytes + 4 * w, &word, 4);  // the word as the kernel holds it
  }
  unsigned p = 0;
  for (size_t i = words * 8 + 1; i < field.size(); ++i) {
    char c = field[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    p = p * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  port = static_cast<int>(p);
  return true;
}

// An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d; Text prints such an address from its
// last four bytes.
bool IsMappedV4(const TNetAddress& a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return a.V6 && std::memcmp(a.Bytes, prefix, 12) == 0;
}

}  // namespace

std::string TNetAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  const uint8_t* b = Bytes;
  if (!V6 || IsMappedV4(*this)) {
    if (V6) b += 12;
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
  }
  ::inet_ntop(AF_INET6, Bytes, text, sizeof text);
  return text;
}

bool TNetAddress::IsZero() const {
  for (size_t i = 0; i < (V6 ? 16u : 4u); ++i)
    if (Bytes[i]) return false;
  return true;
}

std::vector<TNetRow> ParseNetTable(const std::string& text, bool tcp, bool v6) {
  std::vector<TNetRow> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream in(line);
    std::string slot, local, remote, state;
    if (!(in >> slot >> local >> remote >> state) || slot.empty() || slot.back() != ':')
      throw ENetTableError("cut");
    TNetRow row;
    row.Tcp = tcp;
    if (!ParseEndpoint(local, v6, row.Local, row.LocalPort) || !ParseEndpoint(remote, v6, row.Remote, row.RemotePort) ||
        state.size() != 2 || !std::isxdigit(static_cast<unsigned char>(state[0])) ||
        !std::isxdigit(static_cast<unsigned char>(state[1])))
      throw ENetTableError("cut");
    // Both characters were checked as hex digits above, so stoi cannot throw here; "0A" gives 10.
    row.KernelState = std::stoi(state, nullptr, 16);
    rows.push_back(row);
  }
  return rows;
}

std::string ReadNetTable(const std::string& name) {
  const std::string path = "/proc/net/" + name;
  std::ifstream in(path);
  if (!in) {
    // A table that does not exist yields empty text, which ParseNetTable turns into no rows.
    if (errno == ENOENT) return "";
    throw ENetTableError(path + ": " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ENetTableError(path + ": read error");
  return text.str();
}

std::string ReverseLookup(const TNetAddress& address) {
  sockaddr_storage storage {};
  socklen_t length;
  if (address.V6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&storage);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, address.Bytes, 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&storage);
    s4->sin_family = AF_INET;
    std::memcpy(&s4->sin_addr, address.Bytes, 4);
    length = sizeof(sockaddr_in);
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the lookup fail when no name is found, instead of returning the numeric
  // address as if it were one.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return "";
  return host;
}
