/*
 * Relays TCP connections and breaks one of them at an exact byte. One thread accepts and starts a
 * relay thread for each connection, which copies between its two sockets. The threads and the test
 * share atomic flags, and both loops wake at least every 50 ms to look at them. Destruction sets
 * the stop flag, joins the accepting thread, then the relays.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

TFaultProxy::TFaultProxy(uint16_t serverPort, int64_t limit, TFault fault, int faultedConnection)
    : serverPort_(serverPort), limit_(limit), fault_(fault), faultedConnection_(faultedConnection) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one, which getsockname reads back.
  bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listener_, 8);
  socklen_t len = sizeof sa;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Comes last, since Run uses the listener at once.
  thread_ = std::thread([this] { Run(); });
}

TFaultProxy::~TFaultProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // The accepting thread has ended: nobody adds relays any more.
  for (std::thread& relay : relays_)
    if (relay.joinable()) relay.join();
  close(listener_);
}

void TFaultProxy::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    const bool faultThis = accepted_++ == faultedConnection_;
    std::lock_guard<std::mutex> lock(relaysMutex_);
    relays_.emplace_back([this, client, faultThis] { Relay(client, faultThis); });
  }
}

void TFaultProxy::Relay(int client, bool faultThis) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(serverPort_);
  if (connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(client);
    close(server);
    return;
  }
  int64_t passed = 0;
  bool stalled = false;
  bool limited = faultThis;  // the limit still stands
  std::string held;          // the client's bytes a pause holds back
  char buffer[8192];
  while (!stop_) {
    if (stalled && fault_ == Pause && resumed_) {
      stalled = false;
      // Sent before anything newer is read from the client, which keeps the byte order.
      if (!held.empty()) send(server, held.data(), held.size(), MSG_NOSIGNAL);
      held.clear();
    }
    // While stalled, the server's bytes wait unread in its socket, so a pause loses none.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, stalled ? short(0) : short(POLLIN), 0}};
    if (poll(fds, 2, 50) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the client left
      // Both words have four letters, so the length stays right.
      if (refuseUidl_ && n >= 4 && strncasecmp(buffer, "UIDL", 4) == 0) std::memcpy(buffer, "XUID", 4);
      if (!stalled)
        send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      else if (fault_ == Pause)
        held.append(buffer, static_cast<size_t>(n));
    }
    if (!stalled && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t want = sizeof buffer;
      // With a limit of 100 and 96 bytes passed, at most 4 are read, so the client gets exactly
      // the limit.
      if (limited) want = static_cast<ssize_t>(std::min<int64_t>(want, limit_ - passed));
      ssize_t n = want > 0 ? recv(server, buffer, static_cast<size_t>(want), 0) : 0;
      if (n <= 0 && want > 0) break;  // the server left
      if (n > 0) {
        send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        passed += n;
      }
      if (limited && passed >= limit_) {
        faulted_ = true;
        // Otherwise a resumed connection would stay at the limit and read nothing more.
        limited = false;
        if (fault_ == Drop) break;
        stalled = true;
      }
    }
  }
  close(server);
  close(client);
}
