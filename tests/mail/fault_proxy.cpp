#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

TFaultProxy::TFaultProxy(uint16_t serverPort, int64_t limit, TFault fault)
    : serverPort_(serverPort), limit_(limit), fault_(fault) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listener_, 4);
  socklen_t len = sizeof sa;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TFaultProxy::~TFaultProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void TFaultProxy::Run() {
  pollfd p{listener_, POLLIN, 0};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stop_ && poll(&p, 1, 50) == 0)
    if (std::chrono::steady_clock::now() > end) return;
  if (stop_) return;
  int client = accept(listener_, nullptr, nullptr);
  if (client < 0) return;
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
  bool faulted = false;
  char buffer[8192];
  while (!stop_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, faulted ? short(0) : short(POLLIN), 0}};
    if (poll(fds, 2, 50) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the client left
      if (!faulted) send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    if (!faulted && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t want = static_cast<ssize_t>(std::min<int64_t>(sizeof buffer, limit_ - passed));
      ssize_t n = want > 0 ? recv(server, buffer, static_cast<size_t>(want), 0) : 0;
      if (n <= 0 && want > 0) break;  // the server left
      if (n > 0) {
        send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        passed += n;
      }
      if (passed >= limit_) {
        if (fault_ == Drop) break;
        faulted = true;
      }
    }
  }
  close(server);
  close(client);
}
