// The session-oriented mail client: a TCP client with a login and a logout
// step. OpenSession and CloseSession wrap one session (connect, login, ...,
// logout, disconnect); the POP3 and SMTP clients derive from it.
#pragma once

#include <string>

#include "mail/qs_socket.h"

class TqmMailBase : public TqsSocket {
 public:
  explicit TqmMailBase(TComponent* owner) : TqsSocket(owner) {}
  std::string ClassName() const override { return "TqmMailBase"; }

  virtual void Login() = 0;
  virtual void Logout() = 0;
  // Connects and logs in unless a session is logged in already. A socket
  // left open by a refused login is closed first, so the next session never
  // works unauthenticated.
  void OpenSession();
  // Logs out when the socket is open, then disconnects, also when the
  // logout fails (its failure passes on).
  void CloseSession();
  bool LoggedIn() const { return loggedIn_ && IsOpen(); }
  void Disconnect() override;

 protected:
  // Reads one reply line; a peer that closes before a whole line raises
  // socket error 10054 instead of handing back an empty reply.
  int ReadServerLine(std::string& line);
  // A refused login: QUIT (errors ignored), disconnect, then EServerError
  // with the server's line.
  [[noreturn]] void RefuseLogin(const std::string& reply);

  bool loggedIn_ = false;
};
