/*
 * Keeps loggedIn_ in step with the socket around the derived class's Login and Logout: it is set
 * here only after Login returns, and Disconnect clears it before closing.
 */
#include "mail/mail_base.h"

void TqmMailBase::OpenSession() {
  if (LoggedIn()) return;
  if (IsOpen()) Disconnect();
  Connect();
  Login();
  loggedIn_ = true;
}

void TqmMailBase::CloseSession() {
  if (!IsOpen()) {
    loggedIn_ = false;
    return;
  }
  struct TAlwaysDisconnect {
    TqmMailBase* self;
    // Runs during unwinding too, so a Logout that throws still closes the socket and clears the
    // flag.
    ~TAlwaysDisconnect() { self->Disconnect(); }
  } always{this};
  Logout();
}

void TqmMailBase::Disconnect() {
  loggedIn_ = false;
  TqsSocket::Disconnect();
}

int TqmMailBase::ReadServerLine(std::string& line) {
  int code = ReadLine(line);
  if (!LineComplete()) RaiseSocketError(kSocketConnReset);
  return code;
}

void TqmMailBase::RefuseLogin(const std::string& reply) {
  try {
    if (IsOpen()) {
      SendLine("QUIT");
      std::string ignored;
      ReadLine(ignored);
    }
  } catch (const Exception&) {
    // The session is refused already; its end needs no answer.
  }
  Disconnect();
  throw EServerError(reply);
}
